// What a later launch hands over to the running instance when its arguments
// do not all fit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/single_instance.h"
#include "lib/links.h"

namespace velto {
namespace {

using desktop::hand_over_message;
using desktop::kMaxHandOverBytes;

constexpr std::size_t kKiB = 1024;

nlohmann::json sent_args(const desktop::HandOverMessage& message) {
  EXPECT_LE(message.text.size(), kMaxHandOverBytes);
  return nlohmann::json::parse(message.text)["args"];
}

TEST(HandOver, EverythingGoesWhenItFits) {
  std::vector<std::string> args = {"/usr/bin/velto", "--flag", "velto://s/abc", "file.txt"};
  auto message = hand_over_message(args, "/home/u", &lib::essential_launch_argument);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->left_out, 0u);
  EXPECT_EQ(nlohmann::json::parse(message->text), (nlohmann::json{{"args", args}, {"cwd", "/home/u"}}));
}

TEST(HandOver, TheLinkAndTheProgramGoFirstTheRestWhileItFits) {
  const std::string filler(120 * kKiB, 'x');
  std::vector<std::string> args = {"/usr/bin/velto"};
  for (int i = 0; i < 10; ++i) args.push_back(filler + std::to_string(i));
  args.push_back("velto://s/after-the-fillers");
  args.push_back(" velto://auth/callback?code=1 ");
  auto message = hand_over_message(args, "/", &lib::essential_launch_argument);
  ASSERT_TRUE(message);
  nlohmann::json sent = sent_args(*message);
  // Eight fillers of 120 KiB fit beside the rest; the two after them do not.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(message->left_out, 2u);
  EXPECT_EQ(sent[0], "/usr/bin/velto");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[1 + i], filler + std::to_string(i));
  EXPECT_EQ(sent[9], "velto://s/after-the-fillers");
  EXPECT_EQ(sent[10], " velto://auth/callback?code=1 ");
  EXPECT_EQ(lib::find_deep_link_arg(sent.get<std::vector<std::string>>()), "velto://s/after-the-fillers");
}

TEST(HandOver, NothingWhenTheEssentialArgumentsAloneAreTooLarge) {
  const std::string token(600 * kKiB, 'a');
  std::vector<std::string> args = {"/usr/bin/velto", "velto://s/" + token, "velto://w/" + token};
  EXPECT_FALSE(hand_over_message(args, "/", &lib::essential_launch_argument));
  // Without them it goes, with what fits.
  auto message = hand_over_message(args, "/", {});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->left_out, 1u);
  EXPECT_EQ(sent_args(*message).size(), 2u);
}

TEST(HandOver, AnArgumentThatIsNotUtf8GoesAsNullNotAsReplacedText) {
  // Replaced, "velto://s/\xff" would turn into a valid link the launch itself never had.
  auto message = hand_over_message({"velto", "velto://s/\xff", "ok"}, "/", &lib::essential_launch_argument);
  ASSERT_TRUE(message);
  EXPECT_EQ(sent_args(*message), nlohmann::json::parse(R"(["velto", null, "ok"])"));
}

}  // namespace
}  // namespace velto
