// MaxMind DB files whose search tree shares nodes as no maintained writer does: the walk
// stays within its bound (a few steps per node) or stops with a message, and a record that
// points back at the IPv4 subtree below its full depth is walked, not copied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "crafted_mmdb.h"
#include "maxmind_db_input.h"
#include "writer_test_support.h"

#ifndef GEOIP_CITY_WRITER_PATH
#error "GEOIP_CITY_WRITER_PATH must name the built geoip-city-writer"
#endif

namespace {

using writer_test::RangesOf;

using geoip_city_writer::Family;
using writer_test::CraftedTree;
using writer_test::DataRecord;
using writer_test::EmptyRecord;
using writer_test::NodeRecord;
using writer_test::TempDir;

// The seconds a run of the writer may take before it is killed: far above the
// milliseconds these files take, far below the hours of an exponential walk.
constexpr int kDeadlineSeconds = 20;

// A limit on the child's address space, so that a walk that grows without bound fails
// instead of taking the machine's memory; left out under AddressSanitizer, whose shadow
// memory needs terabytes of address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char *kMemoryLimit = "";
#else
constexpr const char *kMemoryLimit = "ulimit -v 2097152; ";
#endif

// ::/96 holds the IPv4 subtree (node 96: 0.0.0.0/1 AU, 128.0.0.0/1 NZ); 8000::/1 leads down
// a chain of left records to 8000::/122, whose record points back at node 96 with 6 bits
// left, so that libmaxminddb answers 8000::/123 AU and 8000::20/123 NZ.
CraftedTree BackPointerTree() {
  CraftedTree tree;
  tree.codes = {"AU", "NZ"};
  tree.nodes.push_back({NodeRecord(1), NodeRecord(97)});
  for (std::uint32_t i = 1; i < 96; ++i) tree.nodes.push_back({NodeRecord(i + 1), EmptyRecord()});
  tree.nodes.push_back({DataRecord(0), DataRecord(1)});  // node 96
  for (std::uint32_t i = 97; i < 217; ++i) tree.nodes.push_back({NodeRecord(i + 1), EmptyRecord()});
  tree.nodes.push_back({NodeRecord(96), EmptyRecord()});  // node 217, at depth 121
  return tree;
}

TEST(CraftedTree, ABackPointerBelowTheIpv4SubtreesDepthIsWalkedNotCopied) {
  const TempDir dir;
  const std::string file = dir.Write("back.mmdb", writer_test::CraftMmdb(BackPointerTree()));
  EXPECT_EQ(RangesOf(file, Family::kIpv6),
            (std::vector<std::string>{"::-::127.255.255.255 AU", "::128.0.0.0-::255.255.255.255 NZ",
                                      "8000::-8000::1f AU", "8000::20-8000::3f NZ"}));
  EXPECT_EQ(
      RangesOf(file, Family::kIpv4),
      (std::vector<std::string>{"0.0.0.0-127.255.255.255 AU", "128.0.0.0-255.255.255.255 NZ"}));
  // The database written from it answers as libmaxminddb does for the file.
  geoip_city_writer::ConversionOptions options;
  options.family = Family::kIpv6;
  geoip_city_writer::ConvertFiles({file}, dir.File("v6.dat"), options);
  const auto gi = writer_test::OpenDatabase(dir.File("v6.dat"));
  ASSERT_TRUE(gi);
  for (const auto &[address, code] : std::vector<std::pair<std::string, std::string>>{
           {"8000::1f", "AU"}, {"8000::20", "NZ"}, {"8000::3f", "NZ"}, {"::200.1.2.3", "NZ"}}) {
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), address), code) << address;
  }
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "8000::40"), std::nullopt);
}

// Each crafted file, a few hundred bytes, given to the writer program: it converts or
// fails with its message well inside the deadline (the time is printed, not tested).
TEST(CraftedTree, SharedNodesConvertWithinTheBoundOrFailWithAMessage) {
  CraftedTree self_loop = BackPointerTree();
  self_loop.nodes[96][1] = NodeRecord(96);  // the IPv4 subtree inside itself, without end
  struct Case {
    const char *what;
    CraftedTree tree;
    const char *edition;
    int status;
    const char *message;
  };
  const std::string bound = "the search tree's walk exceeds its bound of " +
                            std::to_string(geoip_city_writer::kMaxMindWalkStepsPerNode) +
                            " steps per node";
  const std::vector<Case> cases = {
      {"IPv6 chain of 40, IPv6 output", writer_test::ChainTree(6, 40, "AU"), "--ipv6", 1,
       bound.c_str()},
      {"IPv6 chain of 100, IPv6 output", writer_test::ChainTree(6, 100, "AU"), "--ipv6", 1,
       bound.c_str()},
      {"IPv4 chain of 32, IPv4 output", writer_test::ChainTree(4, 32, "AU"), "--ipv4", 1,
       bound.c_str()},
      // IPv4 output reads ::/96 alone: a leaf of the chain's above it covers all of it.
      {"IPv6 chain of 40, IPv4 output", writer_test::ChainTree(6, 40, "AU"), "--ipv4", 0, ""},
      {"IPv6 chain of 100, IPv4 output", writer_test::ChainTree(6, 100, "AU"), "--ipv4", 0, ""},
      {"IPv4 subtree pointing at itself", self_loop, "--ipv6", 1,
       "the search tree is deeper than the address width"},
  };
  const TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.Write("crafted.mmdb", writer_test::CraftMmdb(c.tree));
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        writer_test::RunCommand(std::string(kMemoryLimit) + "exec timeout -s KILL " +
                                std::to_string(kDeadlineSeconds) + " " + GEOIP_CITY_WRITER_PATH +
                                " " + c.edition + " -o " + dir.File("out.dat") + " " + input);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-36s exit %d in %.3f s\n", c.what, result.status, took.count());
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    if (c.status == 0) {
      const auto gi = writer_test::OpenDatabase(dir.File("out.dat"));
      ASSERT_TRUE(gi);
      EXPECT_EQ(writer_test::RecordCountry(gi.get(), "203.0.113.9"), "AU");
    }
  }
}

}  // namespace
