// The document view's text: Markdown documents from the server turned into plain lines for
// the ScrollTextBox (ui/widgets.h), which shows them and tells when they were read to the end.
#pragma once

#include <string>
#include <string_view>

// Strips the supported Markdown (headings, table rows, bold markers, backquotes, links) and
// joins paragraph lines; every output line ends in "\n". An empty document gives "\n".
std::string RenderMarkdown(std::string_view markdown);
