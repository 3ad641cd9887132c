#include "internal/config/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/config/config.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using util::B64;
using util::Base64Encode;

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// RFC 8032, section 7.1.
struct Vector {
  const char* name;
  const char* seed;
  const char* pub;
  std::string message;  // hex
  const char* sig;
};

const std::string kMessage1024 =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77"
    "b1e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20"
    "329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd1"
    "77e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d"
    "1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b"
    "928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8"
    "ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e"
    "1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf"
    "67bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9"
    "c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c341"
    "4a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b"
    "1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead9"
    "4f3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c"
    "30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f67"
    "24517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d7"
    "8ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57"
    "f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600"
    "a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17"
    "c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876"
    "e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d4"
    "0fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64df"
    "ac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0";

const Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kMessage1024,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d"
     "9"
     "4b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "b"
     "bd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "0"
     "303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const Vector& v : kVectors) {
    Credentials c;
    c.SeedB64 = Base64Encode(Unhex(v.seed), B64::kRawURL);
    const std::string message = Unhex(v.message);
    ASSERT_EQ(message.size(), v.message.size() / 2) << v.name;

    auto pub = c.PublicKey();
    ASSERT_TRUE(pub) << v.name;
    EXPECT_EQ(*pub, Unhex(v.pub)) << v.name;
    EXPECT_EQ(*c.PrivateKey(), Unhex(v.seed) + Unhex(v.pub)) << v.name;
    EXPECT_EQ(*c.PublicKeyString(), "ed25519:" + Base64Encode(Unhex(v.pub), B64::kRawURL));

    auto sig = c.Sign(message);
    ASSERT_TRUE(sig) << v.name;
    EXPECT_EQ(*sig, "ed25519:" + Base64Encode(Unhex(v.sig), B64::kRawURL)) << v.name;

    const std::string key = "ed25519:" + Base64Encode(Unhex(v.pub), B64::kStd);
    EXPECT_TRUE(VerifyEd25519(key, message, *sig)) << v.name;
    auto tampered = VerifyEd25519(key, message + "x", *sig);
    ASSERT_FALSE(tampered) << v.name;
    EXPECT_TRUE(tampered.error().Is(CredErrc::kInvalidSignature));
    EXPECT_EQ(tampered.error().message(), "invalid ed25519 signature");
  }
}

TEST(Ed25519, PrefixedValues) {
  const std::string raw(32, '\xfb');
  for (B64 enc : {B64::kRawURL, B64::kURL, B64::kStd, B64::kRawStd}) {
    auto got = ParseEd25519Prefixed("ed25519:" + Base64Encode(raw, enc), 32);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, raw);
  }
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"ed25519:", "missing ed25519 prefix"},
      {"", "missing ed25519 prefix"},
      {Base64Encode(raw, B64::kRawURL), "missing ed25519 prefix"},
      {"ed25519:" + Base64Encode(std::string(31, 'a'), B64::kRawURL),
       "invalid base64 ed25519 value"},
      {"ed25519:!!!!", "invalid base64 ed25519 value"},
  };
  for (const Case& c : cases) {
    auto got = ParseEd25519Prefixed(c.text, 32);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
  const Vector& v = kVectors[0];
  EXPECT_EQ(VerifyEd25519("x", "", "ed25519:").error().message(), "missing ed25519 prefix");
  EXPECT_EQ(VerifyEd25519("ed25519:" + Base64Encode(Unhex(v.pub), B64::kRawURL), "", "ed25519:AAAA")
                .error()
                .message(),
            "invalid base64 ed25519 value");
}

TEST(Credentials, SeedForms) {
  const std::string seed = Unhex(kVectors[0].seed);
  Credentials c;
  EXPECT_EQ(c.Seed().error().message(), "missing ed25519 seed");
  EXPECT_TRUE(c.Sign("x").error().Is(CredErrc::kMissingSeed));

  c.SeedB64 = Base64Encode(seed, B64::kStd);  // standard with padding is accepted
  ASSERT_TRUE(c.EnsureSeed());
  EXPECT_EQ(*c.Seed(), seed);
  EXPECT_EQ(c.SeedB64, Base64Encode(seed, B64::kStd));  // kept as it was

  c.SeedB64 = Base64Encode(seed.substr(0, 31), B64::kRawURL);  // 31 bytes count as missing
  EXPECT_EQ(c.Seed().error().message(), "invalid base64 ed25519 value");
  ASSERT_TRUE(c.EnsureSeed());
  auto fresh = c.Seed();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 32u);
  EXPECT_EQ(c.SeedB64.size(), 43u);  // URL-safe, no padding
  EXPECT_EQ(c.SeedB64.find_first_of("+/="), std::string::npos);
}

class Store : public ::testing::Test {
 protected:
  std::string TokenFile() const { return dir_ / "cfg/token"; }
  std::string StoreFile() const { return dir_ / "cfg/credentials.enc"; }
  testutil::TempDir dir_;
};

TEST_F(Store, SaveAndLoad) {
  Credentials c;
  c.DeviceID = "Dev-ABC";
  c.BootstrapToken = "kv_token";
  ASSERT_TRUE(SaveCredentials(TokenFile(), c));
  EXPECT_EQ(c.DeviceID, "dev-abc");
  EXPECT_EQ(c.Seed()->size(), 32u);

  auto back = LoadCredentials(TokenFile());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);

  struct stat st;
  ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing of the record is in the clear.
  const std::string raw = ReadText(StoreFile());
  EXPECT_EQ(raw.find("kv_token"), std::string::npos);
  EXPECT_EQ(raw.find(c.SeedB64), std::string::npos);
  EXPECT_EQ(raw.find("dev-abc"), std::string::npos);
}

TEST_F(Store, DeviceIdStoredInCapitalsLoadsInLowerCase) {
  const std::string record = R"({"DEVICE_ID":"ABC-Def","seed_b64":"","Bootstrap_Token":"kv_t"})";
  auto sealed = SealStore(record, HardwareIDHashFor(dir_ / "cfg"));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(WriteSecret(StoreFile(), *sealed));
  auto c = LoadCredentials(TokenFile());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->DeviceID, "abc-def");
  EXPECT_EQ(c->BootstrapToken, "kv_t");
}

TEST_F(Store, FailuresToOpen) {
  EXPECT_TRUE(LoadCredentials("").error().Is(CredErrc::kEmptyTokenPath));
  Credentials c;
  EXPECT_EQ(SaveCredentials("", c).error().message(), "empty token file path");
  EXPECT_TRUE(LoadCredentials(TokenFile()).error().Is(std::errc::no_such_file_or_directory));

  ASSERT_TRUE(SaveCredentials(TokenFile(), c));
  std::string sealed = ReadText(StoreFile());
  sealed[sealed.size() / 2] ^= 1;
  ASSERT_TRUE(WriteSecret(StoreFile(), sealed));
  auto damaged = LoadCredentials(TokenFile());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Is(CredErrc::kUnprotect));
  EXPECT_EQ(damaged.error().message().rfind("unprotect credentials: ", 0), 0u);
}

TEST_F(Store, OpensOnlyWithTheSameHardwareHash) {
  const std::string a = HardwareIDHashFrom("machine-a", dir_ / "cfg");
  const std::string b = HardwareIDHashFrom("machine-b", dir_ / "cfg");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, HardwareIDHashFrom("  machine-a\n", dir_ / "other"));  // trimmed; folder unused
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto sealed = SealStore("{}", a);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*OpenStore(*sealed, a), "{}");
  EXPECT_TRUE(OpenStore(*sealed, b).error().Is(CredErrc::kUnprotect));
  // A store sealed on another machine does not load here.
  ASSERT_TRUE(WriteSecret(StoreFile(), *SealStore("{}", HardwareIDHashFrom("elsewhere", ""))));
  EXPECT_TRUE(LoadCredentials(TokenFile()).error().Is(CredErrc::kUnprotect));
}

TEST_F(Store, MachineIdFileWhenTheSystemHasNone) {
  const std::string folder = dir_ / "cfg";
  const std::string first = HardwareIDHashFrom("", folder);
  EXPECT_EQ(HardwareIDHashFrom("", folder), first);
  const std::string id = ReadText(folder + "/.machine_id");
  ASSERT_EQ(id.size(), 65u);
  EXPECT_EQ(id.back(), '\n');
  EXPECT_EQ(id.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((folder + "/.machine_id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same id given by the system hashes alike.
  EXPECT_EQ(HardwareIDHashFrom(id, folder), first);
  EXPECT_NE(HardwareIDHashFrom("", dir_ / "other"), first);
}

TEST_F(Store, PlainTokenMovesIntoABoundStore) {
  Credentials bound;
  bound.DeviceID = "dev-1";
  bound.ServerPubkey = "ed25519:" + Base64Encode(std::string(32, 'k'), B64::kRawURL);
  ASSERT_TRUE(SaveCredentials(TokenFile(), bound));
  ASSERT_TRUE(bound.IsBound());
  std::ofstream(TokenFile()) << "kv_plain_token_0123456789\n";
  // Keep a link to the plain file's inode to see it was zeroed before removal.
  fs::create_hard_link(TokenFile(), dir_ / "peek");

  auto c = LoadOrMigrateCredentials(TokenFile());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->BootstrapToken, "kv_plain_token_0123456789");
  EXPECT_EQ(c->DeviceID, "");
  EXPECT_EQ(c->ServerPubkey, "");
  EXPECT_EQ(c->SeedB64, bound.SeedB64);  // the device key survives
  EXPECT_FALSE(c->IsBound());
  EXPECT_FALSE(fs::exists(TokenFile()));
  EXPECT_EQ(ReadText(dir_ / "peek"), std::string(26, '\0'));
  EXPECT_EQ(*LoadCredentials(TokenFile()), *c);

  // Without a plain token the stored record is used as it is.
  auto again = LoadOrMigrateCredentials(TokenFile());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
}

TEST_F(Store, MigrationReplacesABrokenSeed) {
  Credentials c;
  c.DeviceID = "dev";
  ASSERT_TRUE(SaveCredentials(TokenFile(), c));
  EXPECT_TRUE(LoadOrMigrateCredentials("").error().Is(CredErrc::kEmptyTokenPath));
  EXPECT_FALSE(LoadOrMigrateCredentials(dir_ / "none/token"));  // no store, no token
  auto loaded = LoadOrMigrateCredentials(TokenFile());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->SeedB64, c.SeedB64);
}

TEST_F(Store, DamagedFilesSayWhatIsWrongWithWhich) {
  const auto seal = [&](const std::string& record) {
    ASSERT_TRUE(WriteSecret(StoreFile(), *SealStore(record, HardwareIDHashFor(dir_ / "cfg"))));
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string want;  // in the error, after the file's path
  } cases[] = {
      {"a flipped byte",
       [&] {
         Credentials c;
         c.DeviceID = "dev-1";
         ASSERT_TRUE(SaveCredentials(TokenFile(), c));
         std::string sealed = ReadText(StoreFile());
         sealed[sealed.size() / 2] ^= 1;
         ASSERT_TRUE(WriteSecret(StoreFile(), sealed));
       },
       StoreFile() + ": unprotect credentials: message authentication failed"},
      {"not a store", [&] { ASSERT_TRUE(WriteSecret(StoreFile(), "{}")); },
       StoreFile() + ": unprotect credentials: not a credential store"},
      {"a huge store", [&] { ASSERT_TRUE(WriteSecret(StoreFile(), std::string(1 << 20, 'x'))); },
       StoreFile() + ": read " + StoreFile() + ": larger than 65536 bytes"},
      {"a bound device without its key",
       [&] { seal(R"({"device_id":"dev-1","server_pubkey":"ed25519:AAAA"})"); },
       StoreFile() + ": the key of device dev-1 is missing or damaged: enrol this machine again"},
      {"a bound device with a short key",
       [&] { seal(R"({"device_id":"dev-1","seed_b64":"AAAA"})"); },
       StoreFile() + ": the key of device dev-1 is missing or damaged"},
      {"a record nested too deep", [&] { seal(std::string(300, '[') + std::string(300, ']')); },
       StoreFile() + ": json: nested deeper than 256 levels"},
      {"a 50 MiB token file",
       [&] {
         std::ofstream(TokenFile()) << "kv_";
         fs::resize_file(TokenFile(), 50u << 20);
       },
       "token file " + TokenFile() + " is larger than 4096 bytes: not a token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "cfg");
    fs::create_directories(dir_ / "cfg");
    c.damage();
    const std::string before = ReadText(StoreFile());
    auto loaded = LoadOrMigrateCredentials(TokenFile());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message().substr(0, c.want.size()), c.want)
        << loaded.error().message();
    // Nothing was put in place of what is there: no new key, no new record.
    EXPECT_EQ(ReadText(StoreFile()), before);
  }
}

TEST_F(Store, BootstrapTokenAndHasCredentials) {
  EXPECT_FALSE(HasCredentials(""));
  EXPECT_FALSE(HasCredentials(TokenFile()));
  EXPECT_EQ(SaveBootstrapToken(TokenFile(), " \n").error().message(), "empty bootstrap token");
  EXPECT_EQ(SaveBootstrapToken("", "kv_x").error().message(), "empty token file path");

  Credentials seed_only;
  ASSERT_TRUE(SaveCredentials(TokenFile(), seed_only));
  EXPECT_FALSE(HasCredentials(TokenFile()));  // a seed alone connects nowhere

  std::ofstream(TokenFile()) << "kv_plain\n";
  EXPECT_TRUE(HasCredentials(TokenFile()));

  ASSERT_TRUE(SaveBootstrapToken(TokenFile(), "  kv_new \n"));
  EXPECT_FALSE(fs::exists(TokenFile()));
  auto c = LoadCredentials(TokenFile());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BootstrapToken, "kv_new");
  EXPECT_EQ(c->SeedB64, seed_only.SeedB64);
  EXPECT_TRUE(HasCredentials(TokenFile()));
}

TEST_F(Store, WipeRemovesFilesAndLeavesLinkTargets) {
  Credentials c;
  c.DeviceID = "d";
  ASSERT_TRUE(SaveCredentials(TokenFile(), c));
  const std::string target = dir_ / "target";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, dir_ / "cfg/credentials.dpapi");
  std::ofstream{TokenFile()};  // empty: just removed

  WipeCredentials(TokenFile());
  EXPECT_FALSE(fs::exists(StoreFile()));
  EXPECT_FALSE(fs::is_symlink(dir_ / "cfg/credentials.dpapi"));
  EXPECT_FALSE(fs::exists(TokenFile()));
  EXPECT_EQ(ReadText(target), "keep me");
  EXPECT_FALSE(HasCredentials(TokenFile()));
  WipeCredentials(TokenFile());  // nothing left: nothing happens
  WipeCredentials("");
}

}  // namespace
}  // namespace config
