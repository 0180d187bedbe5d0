// Markdown documents as plain lines: headings and bold markers lose their markup, table rows
// become dash-separated lines, links keep their text, and paragraph lines are joined.
#include "ui/document_view.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Cells between bars, trimmed, empty ones left out, joined with " - " after "- ".
std::string RebuildTableRow(std::string_view line) {
    // A bar with nothing but spaces behind it adds no cell, so "| a || b |" becomes "- a - b" and
    // a lone "|" stays "- ".
    std::string row = "- ";
    bool first = true;
    // Cells start behind the opening bar, so the line must begin with "|"; RenderMarkdown checks
    // that before it calls.
    std::size_t cellStart = 1;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '|') continue;
        std::string_view cell = line.substr(cellStart, i - cellStart);
        while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
        while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
        if (!cell.empty()) {
            if (!first) row += " - ";
            row += cell;
            first = false;
        }
        cellStart = i + 1;
    }
    return row;  // whatever follows the last bar is dropped
}

// Removes "**" and backquotes and reduces links to their text.
std::string StripInlineMarkup(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    // The next "](" and the next ")" only move forward as the scan does, so a line full of
    // unmatched brackets is still read in one pass.
    std::size_t nextOpen = 0;
    bool haveOpen = false;
    std::size_t nextClose = 0;
    bool haveClose = false;
    for (std::size_t i = 0; i < line.size();) {
        const char byte = line[i];
        if (byte == '*' && i + 1 < line.size() && line[i + 1] == '*') {
            i += 2;
            continue;
        }
        if (byte == '`') {
            ++i;
            continue;
        }
        if (byte == '[') {
            // A cached position is searched again only once the scan has reached it. When no "]("
            // was found, nextOpen is npos, which is greater than any i, so the search is not
            // repeated for later brackets.
            if (!haveOpen || nextOpen <= i) {
                nextOpen = line.find("](", i + 1);
                haveOpen = true;
            }
            if (nextOpen != std::string_view::npos) {
                // The ")" has to lie behind the "](" it closes, hence the offset of 2. A failed
                // search stays npos and is not retried either.
                if (!haveClose || (nextClose != std::string_view::npos && nextClose < nextOpen + 2)) {
                    nextClose = line.find(')', nextOpen + 2);
                    haveClose = true;
                }
                if (nextClose != std::string_view::npos) {
                    // For "[a](b)" nextOpen is 2 and nextClose is 5: "a" is copied and the scan
                    // resumes at 6. Without both marks the "[" falls through and is kept as
                    // ordinary text.
                    out.append(line.substr(i + 1, nextOpen - i - 1));
                    i = nextClose + 1;
                    continue;
                }
            }
        }
        out += byte;
        ++i;
    }
    return out;
}

}  // namespace

std::string RenderMarkdown(std::string_view markdown) {
    std::string output;
    output.reserve(markdown.size() + 16);
    bool previousWasParagraph = false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = markdown.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = markdown.size();
        std::string_view line = markdown.substr(start, end - start);
        start = end + 1;

        // Drops the carriage return of a CRLF line end; otherwise an empty line would not count as
        // blank below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const bool separatorRow = line.size() >= 4 && (StartsWith(line, "|---") || StartsWith(line, "|:--"));
        if (!separatorRow) {
            bool heading = false;
            const std::size_t hashes = line.find_first_not_of('#');
            // "## Title" has hashes = 2, so three bytes go and "Title" remains. "#tag" lacks the
            // space and a line of hashes alone gives npos; both stay as they are.
            if (hashes != 0 && hashes != std::string_view::npos && line[hashes] == ' ') {
                line.remove_prefix(hashes + 1);
                heading = true;
            }

            bool tableRow = false;
            // Declared outside the branch because line becomes a view into this string and is
            // still read by StripInlineMarkup afterwards.
            std::string rebuilt;
            if (StartsWith(line, "|")) {
                rebuilt = RebuildTableRow(line);
                line = rebuilt;
                tableRow = true;
            }

            const std::string text = StripInlineMarkup(line);
            // A line that is empty or all spaces gives npos, which the minimum turns into
            // text.size(); the substr below then stays in range.
            const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
            const bool blank = indent == text.size();
            const bool listItem = StartsWith(std::string_view(text).substr(indent), "- ");

            if (blank || heading || tableRow || listItem || !previousWasParagraph || output.empty()) {
                output += text;
                output += '\n';
            } else {
                // Joins by replacing the previous line's "\n" with a space and dropping this
                // line's indent: "a" followed by "  b" gives "a b".
                output.pop_back();
                output += ' ';
                output.append(text, indent, std::string::npos);
                output += '\n';
            }
            // List items count as paragraphs here, so a plain line after "- x" continues that
            // item. A skipped separator row leaves the flag unchanged.
            previousWasParagraph = !blank && !heading && !tableRow;
        }
        if (last) break;
    }
    return output;
}
