#include "domain/toml/document.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace vurn::domain::toml {
namespace {

TEST(TomlDocumentTest, PlainKeysBeforeSectionsInInsertionOrder) {
  Table speech;
  speech.set("voice", "温柔女声");
  speech.set("speed", 1.25);
  Table dictionary;
  dictionary.set("tone", Array{});
  speech.set("dictionary", dictionary);
  Table source1;
  source1.set("id", "a");
  Table config;
  config.set("port", 993);
  source1.set("config", config);
  Table source2;
  source2.set("id", "b \"q\"\n");

  Table root;
  root.set("schema_version", 1);
  root.set("speech", speech);
  root.set("sources", Array{Item(source1), Item(source2)});
  root.set("zeta", Array{1, 2});
  root.set("odd key", true);
  root.set("schema_version", 2);  // replaced in place

  const std::string text = write(root);
  EXPECT_EQ(text,
            "schema_version = 2\n"
            "zeta = [1, 2]\n"
            "\"odd key\" = true\n"
            "\n[speech]\n"
            "voice = \"温柔女声\"\n"
            "speed = 1.25\n"
            "\n[speech.dictionary]\n"
            "tone = []\n"
            "\n[[sources]]\n"
            "id = \"a\"\n"
            "\n[sources.config]\n"
            "port = 993\n"
            "\n[[sources]]\n"
            "id = \"b \\\"q\\\"\\n\"\n");

  // What we write, toml++ reads back to the same values.
  auto parsed = ::toml::parse(text);
  EXPECT_EQ(parsed["schema_version"].value<int64_t>(), 2);
  EXPECT_EQ(parsed["speech"]["speed"].value<double>(), 1.25);
  EXPECT_EQ(parsed["sources"][1]["id"].value<std::string>(), "b \"q\"\n");
  EXPECT_EQ(parsed["sources"][0]["config"]["port"].value<int64_t>(), 993);
}

TEST(TomlDocumentTest, InlineTablesInsideMixedArraysAndSpecialFloats) {
  Table t;
  t.set("x", 1e16);
  t.set("y", 0.1);
  t.set("n", -0.0);
  Table inner;
  inner.set("a", "b");
  t.set("mixed", Array{Item(inner), Item(1)});
  t.set("ctl", "\x01\x7f");
  EXPECT_EQ(write(t),
            "x = 1e+16\ny = 0.1\nn = -0.0\nmixed = [{ a = \"b\" }, 1]\nctl = \"\\u0001\\u007F\"\n");
  EXPECT_NO_THROW(::toml::parse(write(t)));
}

}  // namespace
}  // namespace vurn::domain::toml
