#include "api/models_api.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "api/service_models_api.h"
#include "fake_models.h"
#include "run_task.h"

using vtest::FakeModels;
using vtest::runTask;
using Call = vtest::FakeModels::Call;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QStringList ids(const Json& list) {
  QStringList out;
  for (const Json& v : list) out << jsonTextForm(v.is_object() ? v.value("id", Json()) : v);
  return out;
}

TEST(ProviderNaming, ProviderOfModel) {
  const char* const cases[][2] = {
      {"claude/opus", "claude"},
      {"claude2/opus", "claude2"},  // second accounts are tried first
      {"gemini2/pro", "gemini2"},
      {"gemini/pro", "gemini"},
      {"gemini-1.5-pro", "gemini"},
      {"grok/4", "grok"},
      {"grok-3", "grok"},
      {"xai/grok-4", "grok"},
      {"zai/glm-4", "zai"},
      {"kimi/k2", "kimi"},
      {"qwen/max", "qwen"},
      {"featherless/x", "featherless"},
      {"orcarouter/x", "orcarouter"},
      {"openrouter/claude/opus", "openrouter"},
      {"daduda/x", "daduda"},
      {"gpt-5", "chatgpt"},
      {"mistral/large", "chatgpt"},
      {"Claude/opus", "chatgpt"},
      {"claude", "chatgpt"},
      {"", "chatgpt"},
  };
  for (const auto& [id, provider] : cases) EXPECT_EQ(providers::providerOfModel(q(id)), q(provider)) << id;
}

TEST(ProviderNaming, CanonicalIdsPoolsAndNames) {
  EXPECT_EQ(providers::canonicalModelId(q("claude2/opus")), q("claude/opus"));
  EXPECT_EQ(providers::canonicalModelId(q("gemini2/pro/x")), q("gemini/pro/x"));
  for (const char* same : {"claude/opus", "auto", "openrouter/claude2/x", "claude2", "gemini-2"})
    EXPECT_EQ(providers::canonicalModelId(q(same)), q(same)) << same;

  EXPECT_TRUE(providers::isAutoModel(q("auto")));
  EXPECT_FALSE(providers::isAutoModel(q("Auto")));
  EXPECT_TRUE(providers::isClaudeProvider(q("claude2")));
  EXPECT_FALSE(providers::isClaudeProvider(q("gemini")));
  EXPECT_TRUE(providers::isGeminiProvider(q("gemini2")));
  EXPECT_TRUE(providers::isSecondAccountProvider(q("claude2")));
  EXPECT_FALSE(providers::isSecondAccountProvider(q("claude")));
  EXPECT_EQ(providers::providerPoolMembers(q("claude")), QStringList({"claude", "claude2"}));
  EXPECT_EQ(providers::providerPoolMembers(q("gemini")), QStringList({"gemini", "gemini2"}));
  EXPECT_EQ(providers::providerPoolMembers(q("claude2")), QStringList({"claude2"}));

  EXPECT_EQ(providers::providerName(q("zai")), q("GLM"));
  EXPECT_EQ(providers::providerName(q("gemini2")), q("Google Gemini · аккаунт 2"));
  EXPECT_EQ(providers::providerName(q("daduda")), q("Brenvik"));
  EXPECT_EQ(providers::providerName(q("mistral")), q("mistral"));
}

TEST(ProviderNaming, ProviderOrder) {
  EXPECT_EQ(providers::providerOrder({"openrouter", "mistral", "claude", "zai", "mistral"}),
            QStringList({"claude", "zai", "openrouter", "mistral"}));
  EXPECT_EQ(providers::providerOrder({"b", "daduda", "a", "claude2", "claude2", "chatgpt", "b"}),
            QStringList({"claude2", "chatgpt", "daduda", "b", "a"}));
  EXPECT_TRUE(providers::providerOrder({}).isEmpty());
}

TEST(ProviderNaming, BareLabel) {
  const char* const cases[][2] = {
      {"Claude · Opus 4", "Opus 4"},
      {"Claude (акк. 2) · Opus 4", "Opus 4"},
      {"GLM · 4.6", "4.6"},
      {"Gemini · Pro", "Pro"},
      {"Gemini (акк. 2) · Pro", "Pro"},
      {"Kimi · K2", "K2"},
      {"Qwen · Max", "Max"},
      {"Grok · 4", "4"},
      {"ChatGPT · GPT-5", "ChatGPT · GPT-5"},  // not in the pattern
      {"Claude · Grok · x", "Grok · x"},      // only the first name goes
      {"claude · Opus", "claude · Opus"},
      {"Claude Opus", "Claude Opus"},
      {"Best Claude · x", "Best Claude · x"},
      {"Claude (акк. 3) · x", "Claude (акк. 3) · x"},
      {"", ""},
  };
  for (const auto& [label, bare] : cases) EXPECT_EQ(providers::bareLabel(q(label)), q(bare)) << label;
}

TEST(ModelCatalogue, ModelGroupsOrder) {
  // Distinct positions: ascending whatever the answer's order; non-maps go.
  const Json answer = Json::parse(R"({"providers": [
      {"id": "c", "position": 2}, 7, {"id": "a", "position": 0}, null,
      {"id": "b", "position": 1.5}]})");
  EXPECT_EQ(ids(models_api::modelGroups(answer)), QStringList({"a", "b", "c"}));

  // Equal positions keep their order; groups without a number keep their places.
  const Json mixed = Json::parse(R"({"providers": [
      {"id": "x2", "position": 3}, {"id": "free"}, {"id": "x1", "position": 1},
      {"id": "y", "position": 3}, {"id": "text", "position": "0"}]})");
  EXPECT_EQ(ids(models_api::modelGroups(mixed)), QStringList({"x1", "free", "x2", "y", "text"}));

  for (const char* bad : {R"({})", R"({"providers": {"id": "a"}})", R"([])", R"("x")"})
    EXPECT_TRUE(models_api::modelGroups(Json::parse(bad)).empty()) << bad;
}

TEST(ModelCatalogue, FilterModelGroups) {
  const Json groups = Json::parse(R"([
      {"id": "claude", "position": 0, "models": [
          {"id": "claude/opus-4", "label": "Claude · Opus 4"},
          {"id": "claude/haiku", "name": "Haiku Fast"}]},
      {"id": "grok", "models": [{"id": "grok-3", "label": 5}, "junk"]},
      {"id": "empty"},
      {"id": "mixed", "models": [7, {"id": "m/zeta"}]}])");
  EXPECT_EQ(models_api::filterModelGroups(groups, q("  \t")), groups);
  EXPECT_EQ(models_api::filterModelGroups(groups, q("")), groups);

  const Json opus = models_api::filterModelGroups(groups, q("  OPUS "));
  ASSERT_EQ(opus.size(), 1u);
  EXPECT_EQ(opus[0]["id"], "claude");
  EXPECT_EQ(opus[0]["position"], 0);  // the rest of the group stays
  EXPECT_EQ(ids(opus[0]["models"]), QStringList({"claude/opus-4"}));

  // Name, label text and id are all searched; the blank joins them.
  EXPECT_EQ(ids(models_api::filterModelGroups(groups, q("fast"))[0]["models"]), QStringList({"claude/haiku"}));
  EXPECT_EQ(ids(models_api::filterModelGroups(groups, q("5 grok"))[0]["models"]), QStringList({"grok-3"}));
  EXPECT_EQ(ids(models_api::filterModelGroups(groups, q("claude/"))[0]["models"]),
            QStringList({"claude/opus-4", "claude/haiku"}));
  EXPECT_TRUE(models_api::filterModelGroups(groups, q("nothing")).empty());

  // One filter asked query after query; an item that is not a map keeps the others in step.
  const models_api::ModelGroupsFilter filter(groups);
  EXPECT_EQ(ids(filter(q("ZETA"))[0]["models"]), QStringList({"m/zeta"}));
  EXPECT_EQ(ids(filter(q("opus"))[0]["models"]), QStringList({"claude/opus-4"}));
  EXPECT_EQ(filter(q(" ")), groups);
  EXPECT_TRUE(filter(q("junk")).empty());
}

TEST(ModelCatalogue, NamesStatusesAndCounts) {
  const char* const names[][2] = {
      {R"({"name": "Opus", "label": "Claude · X", "id": "claude/x"})", "Opus"},
      {R"({"name": "", "label": "Claude · Opus 4", "id": "claude/x"})", "Opus 4"},
      {R"({"name": 3, "label": "", "id": "claude/x"})", "claude/x"},
      {R"({"id": 42})", "42"},
      {R"({})", ""},
      {R"([])", ""},
  };
  for (const auto& [model, name] : names)
    EXPECT_EQ(models_api::modelName(Json::parse(model)), q(name)) << model;

  const char* const statuses[][2] = {
      {R"({"gone": true, "is_default": true, "superseded_by": "b"})", "пропала у провайдера"},
      {R"({"superseded_by": "b", "is_default": true})", "устарела"},
      {R"({"superseded_by": null, "visible": false, "default_visible": true, "is_default": true})", "скрыта вами"},
      {R"({"visible": false, "default_visible": false, "version": "3"})", "3"},
      {R"({"visible": null, "default_visible": true, "is_default": true, "latest": true, "version": "4"})",
       "по умолчанию"},
      {R"({"latest": true, "version": "4.1"})", "4.1 · последняя"},
      {R"({"latest": true, "version": ""})", ""},
      {R"({"latest": true, "version": 4})", ""},
      {R"({"gone": "yes", "version": "2"})", "2"},
      {R"({})", ""},
  };
  for (const auto& [model, status] : statuses)
    EXPECT_EQ(models_api::modelStatus(Json::parse(model)), q(status)) << model;

  const Json answer = Json::parse(R"({"models": [
      {"id": "a", "superseded_by": "z"}, {"id": "b", "superseded_by": "z", "visible": false},
      {"id": "c", "superseded_by": "z", "visible": null}, {"id": "d", "superseded_by": null},
      {"id": "e"}, "junk"]})");
  EXPECT_EQ(models_api::supersededToHide(answer), 2);
  EXPECT_EQ(models_api::supersededToHide(Json::parse(R"({"models": {}})")), 0);

  const Json groups = Json::parse(R"([{"id": "claude", "has_new": true}, {"id": "gemini", "has_new": false},
      {"id": 7, "has_new": true}, {"id": "kimi", "has_new": "true"}, {"has_new": true}, null])");
  EXPECT_EQ(models_api::providersWithNew(groups), QStringList({"claude", "7"}));
}

TEST(ModelCatalogue, ServiceRolesAndTheirModels) {
  const Json answer = Json::parse(R"({"roles": [{"role": "summary", "providers": ["gemini", 7]},
      "junk", {"role": "title", "providers": []}, {"role": "review"}]})");
  const Json roles = service_models_api::serviceRoles(answer);
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_TRUE(service_models_api::serviceRoles(Json::parse(R"({"roles": "x"})")).empty());

  const Json models = Json::parse(R"([{"id": "g", "provider": "gemini"}, {"id": "c", "provider": "claude"},
      {"id": "n", "provider": 7}, {"id": "none"}])");
  EXPECT_EQ(ids(service_models_api::modelsForRole(models, roles[0])), QStringList({"g", "n"}));
  EXPECT_EQ(service_models_api::modelsForRole(models, roles[1]), models);
  EXPECT_EQ(service_models_api::modelsForRole(models, roles[2]), models);
  EXPECT_TRUE(service_models_api::modelsForRole(Json::object(), roles[0]).empty());
}

// The clients against the fake server, signed in.
class ModelsApiWire : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = makeApi();
    signIn(*shared);
    models = std::make_unique<FakeModels>(server, *auth);
  }
  void TearDown() override {
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }

  // The last request the server got, and its body as JSON.
  vtest::RecordedRequest last() const { return server.requests().back(); }
  Json lastBody() const { return Json::parse(last().body); }

  template <typename T>
  ApiError failure(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError(-1, {});
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<FakeModels> models;
};

TEST_F(ModelsApiWire, ManageAndItsUpdates) {
  ModelsApi client(shared);
  const Json answer = runTask(client.manage());
  EXPECT_EQ(last().path, "/v1/models/manage");
  EXPECT_EQ(last().query, "refresh=1");
  EXPECT_EQ(answer, FakeModels::sample());
  EXPECT_EQ(models_api::providersWithNew(answer["providers"]), QStringList({"claude", "openrouter"}));

  Json next = runTask(client.markSeen({"claude"}));
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(last().path, "/v1/models/manage");
  EXPECT_EQ(lastBody(), Json::parse(R"({"seen": ["claude"]})"));
  EXPECT_EQ(models_api::providersWithNew(next["providers"]), QStringList({"openrouter"}));

  EXPECT_EQ(models_api::supersededToHide(next), 1);
  next = runTask(client.hideSuperseded({"claude/sonnet-3"}));
  EXPECT_EQ(lastBody(), Json::parse(R"({"hide_superseded": ["claude/sonnet-3"]})"));
  EXPECT_EQ(models_api::supersededToHide(next), 0);

  next = runTask(client.setAutoNew(q("openrouter"), true));
  EXPECT_EQ(lastBody(), Json::parse(R"({"auto_new": {"openrouter": true}})"));
  EXPECT_EQ(models_api::modelGroups(next)[2]["auto_new"], true);
}

TEST_F(ModelsApiWire, SetVisibleEncodesEachPiece) {
  Json catalogue = FakeModels::sample();
  Json odd = {{"id", "openrouter/meta llama/4?x#y%z"}, {"label", "Odd"}};
  catalogue["models"].push_back(odd);
  models->setManage(catalogue);
  ModelsApi client(shared);

  const Json answer = runTask(client.setVisible(q("openrouter/meta llama/4?x#y%z"), false));
  EXPECT_EQ(last().path, "/v1/models/openrouter/meta%20llama/4%3Fx%23y%25z/prefs");
  EXPECT_EQ(last().query, "");
  EXPECT_EQ(lastBody(), Json::parse(R"({"visible": false})"));
  EXPECT_EQ(answer["visible"], false);

  // None returns the model to its default; dot pieces cannot step up the path.
  runTask(client.setVisible(q("openrouter/meta/llama-4"), std::nullopt));
  EXPECT_EQ(last().path, "/v1/models/openrouter/meta/llama-4/prefs");
  EXPECT_EQ(lastBody(), Json::parse(R"({"visible": null})"));
  EXPECT_EQ(ModelsApi::prefsPath(q("a/../b")), q("/v1/models/a/%2E%2E/b/prefs"));

  // The answer comes as it is, even when it is no map.
  models->answerRaw(Call::prefs, "[1, 2]");
  EXPECT_EQ(runTask(client.setVisible(q("claude/opus-4"), true)), Json::parse("[1, 2]"));
  models->answerRaw(Call::prefs, "");
  EXPECT_TRUE(runTask(client.setVisible(q("claude/opus-4"), true)).is_null());
}

TEST_F(ModelsApiWire, FailuresAndWrongShapes) {
  ModelsApi client(shared);
  models->fail(Call::manage, 503, "maintenance");
  ApiError e = failure(client.manage());
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(e.message, q("maintenance"));

  e = failure(client.setVisible(q("nobody/here"), true));
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.message, q("model_not_found"));

  models->fail(Call::update, 400, "bad_request");
  EXPECT_EQ(failure(client.markSeen({})).message, q("bad_request"));

  for (const char* body : {"[]", "\"x\"", "", "null"}) {
    models->answerRaw(Call::manage, body);
    EXPECT_THROW(runTask(client.manage()), FormatError) << body;
    models->answerRaw(Call::update, body);
    EXPECT_THROW(runTask(client.hideSuperseded({"a"})), FormatError) << body;
    models->answerRaw(Call::serviceGet, body);
    EXPECT_THROW(runTask(ServiceModelsApi(shared).get()), FormatError) << body;
  }
}

TEST_F(ModelsApiWire, ServiceModels) {
  ServiceModelsApi client(shared);
  const Json answer = runTask(client.get());
  EXPECT_EQ(last().path, "/v1/service-models");
  EXPECT_EQ(answer, FakeModels::sampleService());

  const Json next = runTask(client.set(q("title"), q("gemini/pro-2")));
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(lastBody(), Json::parse(R"({"role": "title", "model": "gemini/pro-2"})"));
  EXPECT_EQ(service_models_api::serviceRoles(next)[1]["choice"], "gemini/pro-2");

  const ApiError e = failure(client.set(q("nope"), q("x")));
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.message, q("unknown_role"));
}

}  // namespace
