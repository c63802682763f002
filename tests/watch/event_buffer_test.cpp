// The event that the watcher refills for every login against the one that LoginEvent
// makes afresh: the same value and the same text, login after login, through every change
// of the tree's shape (a token or a protocol that comes and goes) and of each text's
// length.
#include "event_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "compact_json.h"
#include "login_sources.h"

namespace login_watch {

using compact_json::CompactJson;
namespace {

struct Case {
  Login login;
  const char *uid;
};

const std::string kKey = "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo";

// clang-format off
const Case kCases[] = {
  {{"alice", "198.51.100.7", kKey, "SSH", 1766000000}, "1000"},
  {{"alice", "198.51.100.7", kKey, "SSH", 1766000000}, "1000"},           // all the same
  {{"bob", "203.0.113.19", "SHA256:o8CdDKRfI3u", "SSH", 1766000001}, "1001"},  // each longer or shorter
  {{"alice", "2001:db8::7", "", "SSH", 1766000002}, "1000"},              // no token
  {{"alice", "2001:db8::7", kKey, "SSH", 9}, "1000"},                     // the token back, a short time
  {{"carol", "203.0.113.9", "", "SMB", 1766000003}, "0"},
  {{"carol", "203.0.113.9", kKey, "", 18446744073709551615ull}, "0"},     // no protocol, the largest time
  {{"dave", "192.0.2.1", kKey, "SMB", 0}, "4294967294"},                  // the protocol back, time 0
  {{"dave", "192.0.2.1", kKey, "SSH", 1766000004}, "4294967294"},
  {{"", "", kKey, "SSH", 1766000005}, ""},                                // empty texts
  {{std::string("x\0y", 3), "192.0.2.1", kKey, "SSH", 1766000006}, "5"},  // a NUL byte kept
};
// clang-format on

TEST(EventBufferTest, EveryRefillIsTheEventMadeAfresh) {
  EventBuffer buffer;
  for (int round = 0; round < 2; ++round) {
    for (const Case &one : kCases) {
      SCOPED_TRACE(one.login.user + " " + one.login.ip + " " + one.uid);
      const Json::Value expected = LoginEvent(one.login, one.uid);
      const Json::Value &event = buffer.Fill(one.login, one.uid);
      EXPECT_EQ(&event, &buffer.Event());
      EXPECT_EQ(event, expected);
      EXPECT_EQ(CompactJson(event), CompactJson(expected));
    }
  }
}

}  // namespace
}  // namespace login_watch
