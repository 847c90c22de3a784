// The message tables and status messages, row by row, against a fixture
// that lists every row in printing order: a swapped, dropped, added or
// reworded row fails here with the row it concerns.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/Results.h"

namespace q64 {
namespace {

struct Row {
  std::string kind;  // mask name or "status"
  uint64_t key;      // bit or status code
  std::string text;  // "\n" as a line end
};

// Makes program text comparable with the fixture's narrow strings. A null message becomes an empty
// string, and a unit of 0x80 or above becomes '?'.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

// Turns the two characters backslash and n into one line feed, so a fixture row can stay on one
// line. Any other backslash is kept, including one at the very end.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Failures in here are not fatal: if the file cannot be opened, the result is empty and the
// calling test stops on that.
std::vector<Row> Fixture() {
  std::ifstream in(std::string(Q64_SOURCE_DIR) + "/tests/report/message-tables.txt");
  EXPECT_TRUE(in.good());
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A leading '+' is dropped so that it does not become part of the kind.
    if (line[0] == '+') line.erase(0, 1);
    std::istringstream fields(line);
    Row row;
    std::string key;
    fields >> row.kind >> key;
    // Base 0 lets the key's own prefix decide, so 0x10 is read as 16 and 10 as ten.
    row.key = std::stoull(key, nullptr, 0);
    // The text runs from the first quote to the last, so quotes inside it survive. A line without
    // quotes gives npos twice and fails the check below.
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    EXPECT_NE(first, last) << line;
    row.text = Unescape(line.substr(first + 1, last - first - 1));
    rows.push_back(row);
  }
  return rows;
}

// The order of the tables, followed by the status codes from 0 up to and including the last one,
// has to match the fixture, because rows are compared by position.
std::vector<Row> Program() {
  std::vector<Row> rows;
  const std::pair<const char*, MessageTable> tables[] = {{"errors", ErrorsTable()},
                                                         {"errors-2", Errors2Table()},
                                                         {"warnings", WarningsTable()},
                                                         {"information", InformationTable()}};
  for (const auto& [kind, table] : tables) {
    for (size_t i = 0; i < table.Count; ++i) {
      rows.push_back({kind, table.Rows[i].Bit, Narrow(table.Rows[i].Message)});
    }
  }
  for (uint32_t code = 0; code <= kStatusTpm2Startup; ++code) {
    rows.push_back({"status", code, Narrow(StatusMessage(code))});
  }
  return rows;
}

TEST(MessageTables, EveryRowMatchesTheFixtureInOrder) {
  std::vector<Row> expected = Fixture();
  std::vector<Row> actual = Program();
  ASSERT_FALSE(expected.empty());
  // Runs to the end of the longer list, so missing and surplus rows are both reported. One dropped
  // row also shifts the rows after it, so the first failure is the one to look at.
  for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
    if (i >= actual.size()) {
      ADD_FAILURE() << "row " << i << " missing: " << expected[i].kind << " 0x" << std::hex
                    << expected[i].key << " " << expected[i].text;
      continue;
    }
    if (i >= expected.size()) {
      ADD_FAILURE() << "row " << i << " not in the fixture: " << actual[i].kind << " 0x"
                    << std::hex << actual[i].key << " " << actual[i].text;
      continue;
    }
    EXPECT_EQ(actual[i].kind, expected[i].kind) << "row " << i;
    EXPECT_EQ(actual[i].key, expected[i].key) << "row " << i << ": " << expected[i].text;
    EXPECT_EQ(actual[i].text, expected[i].text)
        << "row " << i << " (" << expected[i].kind << " 0x" << std::hex << expected[i].key << ")";
  }
}

}  // namespace
}  // namespace q64
