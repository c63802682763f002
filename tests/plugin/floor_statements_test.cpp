// The floor of the benchmarks runs its own copy of the plugin's statements (it must not
// use plugin code): each copy must stay the plugin's text, with every '@KEPA:VAR' written
// as SQLite's '%q'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_schema.h"
#include "store/schema.h"
#include "store/statements.h"

namespace {

std::string AsFloorText(std::string text) {
  const std::string token = "@KEPA:VAR";
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), "%q");
  }
  return text;
}

TEST(FloorStatements, AreThePluginsStatements) {
  using namespace abnormal_login;
  const struct {
    const char *plugin;
    const char *floor;
  } pairs[] = {
      {kReadFirstLogin.text(), bench::kReadFirstLogin},
      {kStoreFirstLogin.text(), bench::kStoreFirstLogin},
      {kKnownSourceQuery.text(), bench::kKnownSourceQuery},
      {kKnownCountryQuery.text(), bench::kKnownCountryQuery},
      {kFindSource.text(), bench::kFindSource},
      {kRefreshSource.text(), bench::kRefreshSource},
      {kAddSource.text(), bench::kAddSource},
      {kSchemaVersionQuery, bench::kSchemaVersionQuery},
      {kMarkSchemaCurrent, bench::kMarkSchemaCurrent},
  };
  for (const auto &pair : pairs) EXPECT_EQ(AsFloorText(pair.plugin), pair.floor);
  EXPECT_EQ(kSchemaVersion, bench::kSchemaVersion);

  std::vector<std::string> schema(std::begin(kTableStatements), std::end(kTableStatements));
  schema.insert(schema.end(), std::begin(kIndexStatements), std::end(kIndexStatements));
  EXPECT_EQ(schema, std::vector<std::string>(std::begin(bench::kPluginSchema),
                                             std::end(bench::kPluginSchema)));
}

}  // namespace
