#include "app/s3client/aws_config.h"

#include <gtest/gtest.h>

#include "app/s3client/ini_file.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::TempDir;

TEST(IniFile, ReadsSectionsPropertiesCommentsAndNestedBlocks) {
  auto ini = IniFile::parse(
      "stray = before any section\n"
      "# comment\n"
      "  ; indented comment\r\n"
      "[default]\r\n"
      "aws_access_key_id=AKID\r\n"
      "  Region  :  eu-west-1  \n"
      "s3 =\n"
      "  addressing_style = path\n"
      "\tmax_concurrent_requests=4\n"
      "\n"
      "[ profile   work ]\n"
      "region = us-west-2 # not a comment here\n"
      "key only line\n"
      "[broken\n"
      "lost = yes\n"
      "[default]\n"
      "region = later\n");
  const auto* def = ini.section("default");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(lookup(def, "aws_access_key_id"), "AKID");
  EXPECT_EQ(lookup(def, "region"), "later");
  EXPECT_EQ(lookup(def, "s3.addressing_style"), "path");
  EXPECT_EQ(lookup(def, "s3.max_concurrent_requests"), "4");
  EXPECT_EQ(lookup(def, "stray"), std::nullopt);
  EXPECT_EQ(lookup(def, "lost"), std::nullopt);
  const auto* work = config_profile(ini, "work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(lookup(work, "region"), "us-west-2 # not a comment here");
  EXPECT_EQ(ini.sections().size(), 2u);
}

TEST(IniFile, ConfigProfilesNeedTheProfilePrefixExceptDefault) {
  auto ini =
      IniFile::parse("[work]\nregion=a\n[profile default]\nregion=b\n[default]\nregion=c\n[profilex]\nregion=d\n");
  EXPECT_EQ(config_profile(ini, "work"), nullptr);
  EXPECT_EQ(lookup(config_profile(ini, "default"), "region"), "b");
  EXPECT_EQ(config_profile(ini, "x"), nullptr);
  EXPECT_EQ(lookup(credentials_profile(ini, "work"), "region"), "a");
}

class AwsConfigTest : public ::testing::Test {
 protected:
  Environment env() const {
    Environment e;
    e.set("HOME", dir_.path().string());
    return e;
  }
  void write_credentials(std::string_view text) { dir_.write(".aws/credentials", text); }
  void write_config(std::string_view text) { dir_.write(".aws/config", text); }
  TempDir dir_;
};

TEST_F(AwsConfigTest, NothingConfiguredGivesUsEast1AndNoCredentials) {
  auto config = load_aws_config("default", env());
  EXPECT_EQ(config.region, "us-east-1");
  EXPECT_EQ(config.endpoint_url, std::nullopt);
  EXPECT_EQ(config.addressing_style, AddressingStyle::Auto);
  ASSERT_FALSE(config.credentials.has_value());
  EXPECT_EQ(config.credentials.error().kind, S3Error::Kind::Config);
  EXPECT_NE(config.credentials.error().message.find("\"default\""), std::string::npos);
}

TEST_F(AwsConfigTest, CredentialChainOrder) {
  write_credentials("[work]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n");
  write_config(
      "[profile work]\naws_access_key_id = CONFIGKEY\naws_secret_access_key = configsecret\n"
      "[profile cfgonly]\naws_access_key_id = CFGONLY\naws_secret_access_key = s\naws_session_token = tok\n"
      "[profile proc]\ncredential_process = printf '{\"Version\": 1, \"AccessKeyId\": \"PROCKEY\", "
      "\"SecretAccessKey\": \"procsecret\", \"SessionToken\": \"proctoken\"}'\n");
  auto from_file = load_aws_config("work", env());
  ASSERT_TRUE(from_file.credentials.has_value());
  EXPECT_EQ(from_file.credentials->access_key_id, "FILEKEY");
  EXPECT_EQ(from_file.credentials->source, "shared-credentials-file");

  auto from_config = load_aws_config("cfgonly", env());
  ASSERT_TRUE(from_config.credentials.has_value());
  EXPECT_EQ(from_config.credentials->access_key_id, "CFGONLY");
  EXPECT_EQ(from_config.credentials->session_token, "tok");

  auto from_process = load_aws_config("proc", env());
  ASSERT_TRUE(from_process.credentials.has_value()) << from_process.credentials.error().debug();
  EXPECT_EQ(from_process.credentials->access_key_id, "PROCKEY");
  EXPECT_EQ(from_process.credentials->secret_access_key, "procsecret");
  EXPECT_EQ(from_process.credentials->session_token, "proctoken");
  EXPECT_EQ(from_process.credentials->debug().find("procsecret"), std::string::npos);
  EXPECT_EQ(from_process.credentials->debug().find("proctoken"), std::string::npos);

  auto environment = env();
  environment.set("AWS_ACCESS_KEY_ID", "ENVKEY");
  environment.set("AWS_SECRET_ACCESS_KEY", "envsecret");
  environment.set("AWS_SESSION_TOKEN", "envtoken");
  auto from_env = load_aws_config("work", environment);
  ASSERT_TRUE(from_env.credentials.has_value());
  EXPECT_EQ(from_env.credentials->access_key_id, "ENVKEY");
  EXPECT_EQ(from_env.credentials->session_token, "envtoken");

  // A key id without its secret is no credential: the files are asked.
  environment = env();
  environment.set("AWS_ACCESS_KEY_ID", "HALF");
  EXPECT_EQ(load_aws_config("work", environment).credentials->access_key_id, "FILEKEY");
}

TEST_F(AwsConfigTest, FilesFromTheEnvironmentVariables) {
  auto creds = dir_.write("elsewhere/creds", "[p]\naws_access_key_id=K\naws_secret_access_key=S\n");
  auto cfg = dir_.write("elsewhere/cfg", "[profile p]\nregion = ap-south-1\n");
  auto environment = env();
  environment.set("AWS_SHARED_CREDENTIALS_FILE", creds);
  environment.set("AWS_CONFIG_FILE", cfg);
  auto config = load_aws_config("p", environment);
  EXPECT_EQ(config.region, "ap-south-1");
  ASSERT_TRUE(config.credentials.has_value());
  EXPECT_EQ(config.credentials->access_key_id, "K");

  environment.set("AWS_CONFIG_FILE", "~/elsewhere/cfg");
  EXPECT_EQ(load_aws_config("p", environment).region, "ap-south-1");
}

TEST_F(AwsConfigTest, CredentialProcessFailuresNeverQuoteTheOutput) {
  struct Case {
    const char* command;
    const char* message_part;
  };
  const Case cases[] = {
      {"echo '{\"Version\": 2, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"leaked\"}'", "Version"},
      {"echo 'not json leaked'", "no JSON"},
      {"echo '{\"Version\": 1, \"AccessKeyId\": \"A\"}'", "SecretAccessKey"},
      {"echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"leaked\"}'; exit 3", "exit code 3"},
      {"/nonexistent/command-leaked", "exit code 127"},
  };
  for (const auto& c : cases) {
    auto result = run_credential_process(c.command);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().debug().find("leaked"), std::string::npos) << result.error().debug();
  }
}

TEST_F(AwsConfigTest, RegionChain) {
  write_config("[default]\nregion = eu-central-1\n");
  write_credentials("[other]\nregion = sa-east-1\n");
  EXPECT_EQ(load_aws_config("default", env()).region, "eu-central-1");
  EXPECT_EQ(load_aws_config("other", env()).region, "sa-east-1");
  EXPECT_EQ(load_aws_config("missing", env()).region, "us-east-1");
  auto environment = env();
  environment.set("AWS_DEFAULT_REGION", "ca-central-1");
  EXPECT_EQ(load_aws_config("default", environment).region, "ca-central-1");
  environment.set("AWS_REGION", "af-south-1");
  EXPECT_EQ(load_aws_config("default", environment).region, "af-south-1");
}

TEST_F(AwsConfigTest, EndpointChainAndAddressingStyle) {
  write_config(
      "[default]\nendpoint_url = http://127.0.0.1:9000\ns3 =\n  addressing_style = Virtual\n"
      "[profile pathy]\ns3 =\n    addressing_style = path\n");
  auto config = load_aws_config("default", env());
  EXPECT_EQ(config.endpoint_url, "http://127.0.0.1:9000");
  EXPECT_EQ(config.addressing_style, AddressingStyle::Virtual);
  EXPECT_EQ(load_aws_config("pathy", env()).addressing_style, AddressingStyle::Path);
  EXPECT_EQ(load_aws_config("pathy", env()).endpoint_url, std::nullopt);

  auto environment = env();
  environment.set("AWS_ENDPOINT_URL", "http://any:1");
  EXPECT_EQ(load_aws_config("default", environment).endpoint_url, "http://any:1");
  environment.set("AWS_ENDPOINT_URL_S3", "http://s3only:2");
  EXPECT_EQ(load_aws_config("default", environment).endpoint_url, "http://s3only:2");
}

}  // namespace
}  // namespace quarvix::s3client
