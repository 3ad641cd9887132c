#include "internal/grants/grants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/agent/protocol.h"
#include "internal/config/credentials.h"
#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace grants {
namespace {

using testutil::Shell;
using testutil::Slurp;

using Names = std::vector<std::string>;

// Standard output of a shell command, and whether it exited 0.
TEST(Grants, NamesAreNormalisedForThisSystem) {
  auto [known, other] = Normalize({" Files", "TERMINAL", "camera", "", "files", "weird", "admin"});
  EXPECT_EQ(known, (Names{"admin", "files", "terminal"}));  // catalogue order
  EXPECT_EQ(other, (Names{"camera", "weird"}));

  struct Case {
    const char* arg;
    Names known, skipped;
  } cases[] = {
      {"all", {"admin", "files", "terminal", "accessibility", "screen_recording", "browser"}, {}},
      {"ALL", {"admin", "files", "terminal", "accessibility", "screen_recording", "browser"}, {}},
      {"none", {}, {}},
      {"", {}, {}},
      {"terminal,files;;browser\tcamera", {"files", "terminal", "browser"}, {"camera"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto [k, s] = Parse(c.arg);
    EXPECT_EQ(k, c.known);
    EXPECT_EQ(s, c.skipped);
  }
  EXPECT_EQ(DiskRoot(), "/");
}

TEST(Grants, SavedRecordCarriesALocalCodeThatOpensslAgreesWith) {
  testutil::TempDir dir;
  const std::string seed(32, '\x07');
  Saved s;
  s.Grants = {"terminal", "files"};
  s.Applied = {{"files", true}};
  s.Pending = true;
  ASSERT_TRUE(SaveSigned(dir.path(), seed, s, 1700000000));
  const std::string file = dir / "grants.json";
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto [back, found] = Load(dir.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(back.Grants, s.Grants);
  EXPECT_EQ(back.Updated, 1700000000);
  EXPECT_TRUE(back.Pending);
  EXPECT_TRUE(VerifyLocalMAC(seed, back.Updated, back.Grants, back.LocalMAC));
  EXPECT_FALSE(VerifyLocalMAC(seed, back.Updated + 1, back.Grants, back.LocalMAC));
  EXPECT_FALSE(VerifyLocalMAC(seed, back.Updated, {"files"}, back.LocalMAC));
  EXPECT_FALSE(VerifyLocalMAC(std::string(32, '\x08'), back.Updated, back.Grants, back.LocalMAC));
  EXPECT_FALSE(VerifyLocalMAC(seed, 0, back.Grants, back.LocalMAC));
  EXPECT_FALSE(VerifyLocalMAC(seed, back.Updated, back.Grants, "zz"));

  // The code is an HMAC-SHA256 any tool can check.
  std::ofstream(dir / "text", std::ios::binary) << LocalText(back.Updated, back.Grants);
  auto [mac, ok] = Shell("openssl mac -digest SHA256 -macopt hexkey:" + util::HexLower(seed) +
                         " -in " + (dir / "text") + " HMAC 2>/dev/null");
  if (!ok) GTEST_SKIP() << "openssl mac is not available";
  EXPECT_EQ(util::ToLower(util::TrimSpace(mac)), back.LocalMAC);
}

TEST(Grants, ServerSignatureMadeByOpensslVerifies) {
  testutil::TempDir dir;
  if (!Shell("openssl genpkey -algorithm ed25519 -out " + (dir / "k.pem") + " 2>/dev/null").second)
    GTEST_SKIP() << "openssl is not available";
  ASSERT_TRUE(Shell("openssl pkey -in " + (dir / "k.pem") + " -pubout -outform DER -out " +
                    (dir / "pub.der"))
                  .second);
  const std::string der = Slurp(dir / "pub.der");
  ASSERT_GE(der.size(), 32u);
  const std::string key = "ed25519:" + util::Base64Encode(der.substr(der.size() - 32),
                                                          util::B64::kRawURL);
  const Names names = {"terminal", "files"};
  std::ofstream(dir / "text", std::ios::binary) << ServerText("DEV-1", 1700000000, names);
  ASSERT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey " + (dir / "k.pem") + " -in " +
                    (dir / "text") + " -out " + (dir / "sig"))
                  .second);
  const std::string sig = "ed25519:" + util::Base64Encode(Slurp(dir / "sig"), util::B64::kStd);

  EXPECT_TRUE(VerifyServerSig(key, "dev-1", 1700000000, {"files", "terminal"}, sig));
  EXPECT_FALSE(VerifyServerSig(key, "dev-1", 1700000001, names, sig));
  EXPECT_FALSE(VerifyServerSig(key, "dev-2", 1700000000, names, sig));
  EXPECT_FALSE(VerifyServerSig(key, "dev-1", 1700000000, {"files"}, sig));
  EXPECT_FALSE(VerifyServerSig(key, "dev-1", 1700000000, names, "ed25519:AAAA"));
  // The wipe order's text is signed the same way.
  std::ofstream(dir / "wipe", std::ios::binary) << agent::WipeText("DEV-1", 1700000000, "removed");
  ASSERT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey " + (dir / "k.pem") + " -in " +
                    (dir / "wipe") + " -out " + (dir / "wsig"))
                  .second);
  const std::string wsig = "ed25519:" + util::Base64Encode(Slurp(dir / "wsig"), util::B64::kURL);
  EXPECT_TRUE(config::VerifyEd25519(key, agent::WipeText("dev-1", 1700000000, "removed"), wsig));
  EXPECT_FALSE(config::VerifyEd25519(key, agent::WipeText("dev-1", 1700000000, "other"), wsig));

  auto missing = VerifyServerSig(key, "dev-1", 1700000000, names, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing server signature parameters");
}

TEST(Grants, DamagedFilesCountAsAbsent) {
  testutil::TempDir dir;
  const std::string file = dir / "grants.json";
  for (const std::string& text :
       {std::string("{\"grants\": [\"files\""), std::string("[]"), std::string("{\"grants\": 5}"),
        std::string("{}"), std::string("\x01\x02\xff", 3),
        "{\"grants\": [" + std::string(300000, ' ') + "]}"}) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
    EXPECT_FALSE(Load(dir.path()).second) << text.substr(0, 40);
  }
  // Odd member types are passed over, not taken.
  std::ofstream(file, std::ios::trunc)
      << R"({"grants": ["files", 5, null], "updated": 1e300, "signed_at": "x", "pending": 1})";
  auto [s, found] = Load(dir.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(s.Grants, Names{"files"});
  EXPECT_EQ(s.Updated, 0);
  EXPECT_EQ(s.SignedAt, 0);
  EXPECT_FALSE(s.Pending);
}

TEST(Grants, OnlyANameThatHoldsNothingIsNeverGranted) {
  testutil::TempDir dir;
  const std::string file = dir / "grants.json";
  const std::string real = dir / "real.json";
  std::ofstream(real) << R"({"grants": ["files"]})";
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    const char* what;
    std::function<void()> make;
    FileState want;
  } cases[] = {
      {"nothing", [] {}, FileState::kMissing},
      {"a file", [&] { std::filesystem::copy_file(real, file); }, FileState::kRecord},
      {"a dangling link", [&] { std::filesystem::create_symlink(dir / "gone.json", file); }, FileState::kDamaged},
      {"a link to a good file", [&] { std::filesystem::create_symlink(real, file); }, FileState::kDamaged},
      {"a folder", [&] { std::filesystem::create_directory(file); }, FileState::kDamaged},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(file);
    c.make();
    const ReadResult r = Read(dir.path());
    EXPECT_EQ(r.State, c.want) << c.what << ": " << r.Why;
    EXPECT_EQ(Load(dir.path()).second, c.want == FileState::kRecord) << c.what;
  }
}

TEST(Grants, WizardRecordSurvivesAndALeftRunEnds) {
  testutil::TempDir dir;
  WizardState w;
  w.Running = true;
  w.Names = {"files", "admin"};
  w.Step = "admin";
  w.Index = 1;
  w.Total = 2;
  w.Phase = "dialog";
  w.Started = 100;
  w.Results = {{"files", "granted"}};
  ASSERT_TRUE(SaveWizard(dir.path(), w));
  auto raw = LoadWizardRaw(dir.path());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->ToJson().dump(), w.ToJson().dump());
  auto ended = LoadWizard(dir.path(), 500);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->Running);
  EXPECT_EQ(ended->Phase, "");
  EXPECT_EQ(ended->Finished, 500);
  for (const char* bad : {"{\"running\": 1}", "{\"names\": \"x\"}", "{\"index\": 1e300}", "[",
                          "{\"results\": {\"a\": 1}}", "{\"results\": [\"granted\"]}"}) {
    std::ofstream(dir / "wizard.json", std::ios::trunc) << bad;
    EXPECT_FALSE(LoadWizardRaw(dir.path())) << bad;
  }
}

}  // namespace
}  // namespace grants
