#include "domain/content/text_script.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::domain::content {
namespace {

TEST(TextScriptTest, CountsHanCharactersAgainstWordsOfOtherScripts) {
  struct Case {
    std::string text;
    TextScript script;
  };
  const Case cases[] = {
      {"你好，构建已经完成。", TextScript::kHan},
      {"The build finished.", TextScript::kLatin},
      {"Claude 已完成构建", TextScript::kHan},         // one word against five characters
      {"Pull request 已合并", TextScript::kHan},       // two words against three
      {"Your build 完成", TextScript::kNone},          // two against two
      {"Build 42 passed on main", TextScript::kLatin},  // digits count for neither
      {"Café déjà vu", TextScript::kLatin},             // accented letters stay in their word
      {"ビルドが完了", TextScript::kNone},              // kana words against two characters
      {"Сборка done", TextScript::kNone},               // one Cyrillic and one Latin word
      {"12:30 — !!", TextScript::kNone},
      {"", TextScript::kNone},
      {"\xff\xfe 中", TextScript::kHan},  // broken bytes are not letters
  };
  for (const Case& c : cases) EXPECT_EQ(dominant_script(c.text), c.script) << c.text;
}

}  // namespace
}  // namespace vurn::domain::content
