// RenderMarkdown as a table of input and output texts, and documents that are large or made
// of broken markup, which must render without a crash and in reasonable time.
#include <gtest/gtest.h>

#include <string>

#include "ui/document_view.h"
#include "ui/text_helpers.h"
#include "ui/widgets.h"
#include "ui_test_support.h"

namespace {

// Compares RenderMarkdown's output with expected text row by row, then puts five large or broken
// documents through rendering and through ScrollTextBox. The name of a row serves only to identify
// it when it fails.
struct MarkdownCase {
    const char* name;
    std::string markdown;
    std::string rendered;
};

TEST(RenderMarkdown, Cases) {
    const MarkdownCase cases[] = {
        {"empty document", "", "\n"},
        {"heading", "## Title", "Title\n"},
        {"heading of level six", "###### Deep", "Deep\n"},
        {"hashes without a space", "##Title", "##Title\n"},
        {"only hashes", "###", "###\n"},
        {"table", "| Name | Value |\n|:--|--:|\n| a | b |", "- Name - Value\n- a - b\n"},
        {"dash separator", "| x |\n|---|\n| y |", "- x\n- y\n"},
        {"separator with a space is a row", "| --- |", "- ---\n"},
        {"empty cell", "| a |  | c |", "- a - c\n"},
        {"first cell empty", "|  | b | c |", "- b - c\n"},
        {"unclosed last cell", "| a | b", "- a\n"},
        {"bold and code", "Some **bold** and `code` here", "Some bold and code here\n"},
        {"single asterisk stays", "a * b *c*", "a * b *c*\n"},
        {"link", "See [the rules](https://example.org/rules) now", "See the rules now\n"},
        {"link text not scanned again", "[**x**](y)", "**x**\n"},
        {"bracket without target", "a [b c ** d", "a [b c  d\n"},
        {"bracket without closing parenthesis", "a [b](c d", "a [b](c d\n"},
        {"nested bracket", "[[a](b)", "[a\n"},
        {"paragraph lines join", "one\ntwo", "one two\n"},
        {"blank line separates", "one\n\ntwo", "one\n\ntwo\n"},
        {"spaces-only line is blank", "one\n   \ntwo", "one\n   \ntwo\n"},
        {"list item with continuation", "- item\n  more\nplain", "- item more plain\n"},
        {"two list items", "- a\n- b", "- a\n- b\n"},
        {"indented list item", "  - a\n  - b", "  - a\n  - b\n"},
        {"numbered items join", "1. a\n2. b", "1. a 2. b\n"},
        {"asterisk items join", "* a\n* b", "* a * b\n"},
        {"heading then text", "# Head\ntext", "Head\ntext\n"},
        {"text then heading", "text\n# Head", "text\nHead\n"},
        {"table row then text", "| a |\ntext", "- a\ntext\n"},
        {"text then table row", "text\n| a |", "text\n- a\n"},
        {"separator keeps the paragraph", "one\n|---|\ntwo", "one two\n"},
        {"CR LF line ends", "one\r\ntwo\r\n\r\nthree\r\n", "one two\n\nthree\n\n"},
        {"trailing newline gives an empty line", "text\n", "text\n\n"},
        {"underscores, tildes and tags stay", "_a_ ~b~ <i>c</i>", "_a_ ~b~ <i>c</i>\n"},
        {"colour codes pass through", "{r}red", "{r}red\n"},
        {"heading that is a table row", "# | a | b |", "- a - b\n"},
    };
    // Paragraph lines are joined with one space until a blank line, a heading, a table row or a "-
    // " item begins a new output line. A separator row such as "|---|" vanishes without ending the
    // paragraph, so "one\n|---|\ntwo" gives "one two\n". The text after a final line break counts
    // as one more, empty line, which is why "text\n" gives "text\n\n".
    for (const MarkdownCase& c : cases) EXPECT_EQ(RenderMarkdown(c.markdown), c.rendered) << c.name;
}

class DocumentInputTest : public UiTest {};

// A megabyte of text, rendered, wrapped and drawn in the box, as the document page does.
TEST_F(DocumentInputTest, LargeAndBrokenDocumentsRenderAndDraw) {
    std::string big;
    while (big.size() < (1u << 20)) big += "A paragraph line with **bold**, `code` and a [link](target) in it.\n";
    // If each of these 1048576 brackets searched to the end for its partner, the work would grow
    // with the square of the length.
    std::string brackets(1u << 20, '[');
    std::string mixed;
    // The literal has 14 characters, matching the modulo, so its terminating zero is not used.
    for (int i = 0; i < (1 << 18); ++i) mixed += static_cast<char>("[](*`|#\r\x01\x7f\xff{g}"[i % 14]);
    // The link target never closes, so the search for ")" runs into the end of the text.
    std::string unterminated = "[" + std::string(1u << 20, 'x') + "](";
    std::string controlBytes;
    // Sixteen rounds through all 256 byte values, zero included.
    for (int i = 0; i < 4096; ++i) controlBytes += static_cast<char>(i % 256);

    for (const std::string* doc : {&big, &brackets, &mixed, &unterminated, &controlBytes}) {
        const std::string rendered = RenderMarkdown(*doc);
        ASSERT_FALSE(rendered.empty());
        EXPECT_EQ(rendered.back(), '\n');
        // Starts far beyond the end of the text, so drawing has to cope with an offset that is out
        // of range.
        float scroll = 1e9f;
        Frame(ScriptedFrame{}, [&] { ScrollTextBox(Rectangle{40, 92, 680, 340}, rendered, scroll, 1.6f); });
        EXPECT_GE(scroll, 0);
    }
    // Without a single "](" there is no link, so the brackets come out unchanged with just the
    // final line break added.
    EXPECT_EQ(RenderMarkdown(brackets), brackets + "\n");
}

}  // namespace
