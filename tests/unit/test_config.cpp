/*
 * Checks how settings are read from the process environment, an env file and the command line,
 * including the defaults that replace unusable values. The environment is shared by all tests in
 * the process, so the tests that touch it clear their keys before starting and again at the end.
 * The loader reports failure as a non-empty string, and an empty one means success.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "config/loader.hpp"

namespace unit_config {

namespace {

// Clears every key the loader reads, so each case starts from nothing.
void ClearEnv() {
  // Unsetting a key that is not set is harmless, so the whole list can be cleared without
  // checking.
  for (const char* k : {"SERVER_HOST", "SERVER_PORT", "SERVER_ASSET_URL", "SERVER_ASSET_CACHE_TIME_SECOND",
                        "SERVER_CACHE_IN_EXAM_ENABLE", "SERVER_WS_ACTIVE", "SERVER_LOG_REQ_ACTIVE",
                        "SERVER_WRITE_BUFFER_SIZE", "SERVER_BEHIND_PROXY", "SERVER_PROXY_REAL_API_HEADER", "DB_HOST",
                        "DB_SECURE_ENCRYPT", "DB_SECURE_ENCRYPT_KEY", "OPEN_AI_ACTIVE", "OPEN_AI_MODEL",
                        "OPEN_AI_FIRST_VENDOR_URL", "OPEN_AI_SECOND_VENDOR_URL", "QV_T_KEEP", "QV_T_FILE"})
    unsetenv(k);
}

}  // namespace

TEST(Config, ValueForms) {
  // Flags accept "1", "t" and "true" in the spellings listed, while "yes" and "on" count as false.
  // A number must fill the whole text and fit the type: "12abc" and the twenty-digit value both
  // give 0 instead of a prefix or a clamped maximum.
  struct Case {
    const char* text;
    bool flag;
    long long num;
  } cases[] = {{"1", true, 1},     {"t", true, 0},      {"TRUE", true, 0},  {"True", true, 0},
               {"yes", false, 0},  {"on", false, 0},    {"0", false, 0},    {"", false, 0},
               {"-12", false, -12}, {"+7", false, 7},   {"12abc", false, 0}, {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(config::ParseFlag(c.text), c.flag) << c.text;
    EXPECT_EQ(config::ParseInt(c.text), c.num) << c.text;
  }
}

TEST(Config, DefaultsAndModels) {
  // An asset cache time that is not a number, is zero or is negative falls back to 900, while 60
  // is kept. With OPEN_AI_ACTIVE unset the model name passes through unchecked and no base URL is
  // chosen. Once active, "deepseek-chat" selects the second vendor's URL, and the unknown "nope"
  // becomes "gpt-4o-mini" with the first vendor's URL.
  struct Case {
    std::map<std::string, std::string> env;
    long long asset_cache;
    bool ws;
    std::string model, base_url;
  } cases[] = {
      {{{"SERVER_ASSET_CACHE_TIME_SECOND", "abc"}}, 900, false, "", ""},
      {{{"SERVER_ASSET_CACHE_TIME_SECOND", "0"}}, 900, false, "", ""},
      {{{"SERVER_ASSET_CACHE_TIME_SECOND", "-5"}}, 900, false, "", ""},
      {{{"SERVER_ASSET_CACHE_TIME_SECOND", "60"}, {"SERVER_WS_ACTIVE", "yes"}}, 60, false, "", ""},
      {{{"SERVER_WS_ACTIVE", "true"}, {"OPEN_AI_MODEL", "o1"}}, 900, true, "o1", ""},
      {{{"OPEN_AI_ACTIVE", "1"}, {"OPEN_AI_MODEL", "deepseek-chat"}, {"OPEN_AI_SECOND_VENDOR_URL", "https://two/v1/"}},
       900, false, "deepseek-chat", "https://two/v1/"},
      {{{"OPEN_AI_ACTIVE", "1"}, {"OPEN_AI_MODEL", "nope"}, {"OPEN_AI_FIRST_VENDOR_URL", "https://one/v1/"}},
       900, false, "gpt-4o-mini", "https://one/v1/"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since a key left by the previous one would otherwise leak into the
    // next expectation.
    ClearEnv();
    for (auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    config::Config cfg;
    EXPECT_EQ(config::FromEnvironment(cfg), "");
    EXPECT_EQ(cfg.Server.ServerAssetCache, c.asset_cache);
    EXPECT_EQ(cfg.Server.WriteBufferSize, 4096);
    EXPECT_EQ(cfg.Server.WebSocketActive, c.ws);
    EXPECT_EQ(cfg.OpenAI.Model, c.model);
    EXPECT_EQ(cfg.OpenAI.BaseURL, c.base_url);
  }
  ClearEnv();
}

// With encryption on, a five-character key is refused with an error that names the variable, and
// one of exactly 32 characters loads.
TEST(Config, FieldCipherKeyMustHold32Bytes) {
  ClearEnv();
  setenv("DB_SECURE_ENCRYPT", "true", 1);
  setenv("DB_SECURE_ENCRYPT_KEY", "short", 1);
  config::Config cfg;
  EXPECT_NE(config::FromEnvironment(cfg).find("DB_SECURE_ENCRYPT_KEY"), std::string::npos);
  setenv("DB_SECURE_ENCRYPT_KEY", std::string(32, 'k').c_str(), 1);
  EXPECT_EQ(config::FromEnvironment(cfg), "");
  ClearEnv();
}

TEST(Config, EnvFileNeverOverridesTheEnvironment) {
  ClearEnv();
  std::string path = ::testing::TempDir() + "/qv_config_test.env";
  {
    // The inner block closes the stream, which flushes the text to disk before the loader opens
    // the file.
    std::ofstream f(path);
    f << "# comment\nexport QV_T_KEEP=from-file\nQV_T_FILE=\"quoted # not a comment\"\n\nSERVER_PORT=8080 # trailing\n";
  }
  // Set before loading, so the file's value for the same key has to lose. The other two keys are
  // absent and come from the file: quotes protect a # inside the value, while an unquoted trailing
  // comment is cut off.
  setenv("QV_T_KEEP", "from-env", 1);
  EXPECT_EQ(config::LoadEnvFile(path), "");
  EXPECT_STREQ(getenv("QV_T_KEEP"), "from-env");
  EXPECT_STREQ(getenv("QV_T_FILE"), "quoted # not a comment");
  EXPECT_STREQ(getenv("SERVER_PORT"), "8080");
  // A missing file is an error, and so is a line without an equals sign, as written below.
  EXPECT_NE(config::LoadEnvFile(path + ".missing"), "");
  {
    std::ofstream f(path);
    f << "BROKEN LINE\n";
  }
  EXPECT_NE(config::LoadEnvFile(path), "");
  unsetenv("SERVER_PORT");
  ClearEnv();
}

TEST(Config, CommandLine) {
  // An exit code of -1 means carry on starting. Help ends with 0, and an unknown option or -env
  // without its value ends with 2.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string env;
  } cases[] = {
      {{"q"}, -1, ""},
      {{"q", "-env", "a.env"}, -1, "a.env"},
      {{"q", "--env=b.env"}, -1, "b.env"},
      {{"q", "-h"}, 0, ""},
      {{"q", "-help"}, 0, ""},
      {{"q", "-port", "1"}, 2, ""},
      {{"q", "-env"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto cl = config::ParseCommandLine(c.args);
    EXPECT_EQ(cl.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(cl.env_path, c.env);
    // Both ways of ending early, help and misuse, must carry the usage text.
    if (cl.exit_code >= 0) {
      EXPECT_NE(cl.message.find("Lokasi file env"), std::string::npos);
    }
  }
}

TEST(Config, ServerLimits) {
  const char* keys[] = {"SERVER_HEADER_LIMIT", "SERVER_BODY_LIMIT", "SERVER_MAX_CONNECTIONS_PER_IP",
                        "STORAGE_IMAGE_MAX_PIXELS", "SERVER_RESTORE_LIMIT"};
  // Adds the limit keys that ClearEnv does not cover. A new limit tested here belongs in the array
  // above, or its value would outlive the test.
  auto clear = [&] {
    ClearEnv();
    for (const char* k : keys) unsetenv(k);
  };
  clear();
  config::Config d;
  ASSERT_EQ(config::FromEnvironment(d), "");
  EXPECT_EQ(d.Server.HeaderLimit, 32 << 10);
  EXPECT_EQ(d.Server.BodyLimit, 2 << 20);
  EXPECT_EQ(d.Server.UploadLimit, 256 << 20);
  // The ll suffix matters: 16 << 30 is 2^34, which overflows a 32-bit int.
  EXPECT_EQ(d.Server.RestoreLimit, 16ll << 30);  // archives carry every stored file
  EXPECT_EQ(d.Server.MaxConnectionsPerIp, 1000);
  EXPECT_EQ(d.Storage.ImageMaxPixels, 30'000'000);

  setenv("SERVER_HEADER_LIMIT", "1048576", 1);  // past what one field may hold: kept below it
  setenv("SERVER_BODY_LIMIT", "-5", 1);         // nonsense keeps the default
  // Zero is a valid value for this limit and is kept, unlike the negative body limit. Text that is
  // no number, such as "many" further down, restores 1000.
  setenv("SERVER_MAX_CONNECTIONS_PER_IP", "0", 1);
  setenv("STORAGE_IMAGE_MAX_PIXELS", "1000", 1);
  config::Config c;
  ASSERT_EQ(config::FromEnvironment(c), "");
  EXPECT_EQ(c.Server.HeaderLimit, 60 << 10);
  EXPECT_EQ(c.Server.BodyLimit, 2 << 20);
  EXPECT_EQ(c.Server.MaxConnectionsPerIp, 0);
  EXPECT_EQ(c.Storage.ImageMaxPixels, 1000);
  setenv("SERVER_MAX_CONNECTIONS_PER_IP", "many", 1);
  config::Config e;
  ASSERT_EQ(config::FromEnvironment(e), "");
  EXPECT_EQ(e.Server.MaxConnectionsPerIp, 1000);
  clear();
}

}  // namespace unit_config
