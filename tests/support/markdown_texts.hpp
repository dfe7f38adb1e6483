// Markdown texts made from a stream of choices, and the page cmark-gfm makes of a text: for the
// property that prosett's page of a text is what cmark-gfm makes of that text, code and formulas
// taken out before rendering or not (tests/tools/prosett/shielding_property_test.cpp and the fuzz
// harness fuzz/shielding.cpp, whose inputs are the choice streams).
//
// The texts mix inline code of one to three backticks, fenced and indented code, "*", "_", "**",
// "__" and "***" at word, punctuation, CJK and code edges, inline and reference links (the
// destination on the next line too, or a code block there), images, autolinks, tables with code
// in their cells, lists, quotes, headings, setext underlines and thematic breaks, joined with and
// without blank lines. Formulas appear as "$m<n>$" inside a line of other text.
//
// Left out, because the page differs from cmark-gfm there on purpose: dollars other than those of
// such formulas and formulas alone on a line (a formula is kept for the page's formula script,
// and one alone on its line is a block), "|" inside code (a table cell keeps its code whole),
// "[TOC]", alert markers, diagram fences, HTML comments and Markdown-bearing HTML elements.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vaskit::testing {

// Choices read from a byte stream, one byte each; once the stream is used up every choice is 0,
// which ends the text soon.
class Choices {
public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}

  // A number below n.
  std::size_t pick(std::size_t n) {
    if (n <= 1 || pos_ >= bytes_.size())
      return 0;
    return static_cast<unsigned char>(bytes_[pos_++]) % n;
  }
  bool used_up() const { return pos_ >= bytes_.size(); }

  template <class T, std::size_t N> const T &one_of(const T (&items)[N]) { return items[pick(N)]; }

private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class MarkdownTexts {
public:
  explicit MarkdownTexts(Choices &choices) : c_(choices) {}

  // One text of up to `max_blocks` blocks.
  std::string text(std::size_t max_blocks = 12) {
    std::string out;
    for (std::size_t n = 0; n < max_blocks && (n == 0 || !c_.used_up()); ++n) {
      if (n > 0) {
        static constexpr const char *joins[] = {"\n\n", "\n\n", "\n\n", "\n", "\n\n\n"};
        // A line right after a table would be a row of it (pairing its backticks by the line).
        out += table_ended_ ? "\n\n" : c_.one_of(joins);
      }
      table_ended_ = false;
      out += block(0);
    }
    out += '\n';
    return out;
  }

private:
  Choices &c_;
  std::size_t formulas_ = 0;
  bool table_ended_ = false;

  std::string word() {
    static constexpr const char *words[] = {
        "k",     "foo",    "Example1:", "-palindrome", "a_b",   "nums", "-1",  "if", "it is",
        "index", "target", "x",         "or",          "bar's", "42",   "2.5", "A",  "see"};
    return c_.one_of(words);
  }
  std::string punctuation(bool in_table) {
    static constexpr const char *marks[] = {".",  ",", ":", "-", "->", "(", ")", "!", "?", "'",
                                            "\"", "[", "]", "/", "&",  "#", "+", "=", "~", "|"};
    std::string m = c_.one_of(marks);
    return in_table && m == "|" ? "\\|" : m;
  }
  std::string cjk() {
    static constexpr const char *words[] = {"中文", "字", "。", "，",   "「", "」",
                                            "（",   "）", "：", "測試", "的"};
    return c_.one_of(words);
  }
  std::string code_span(bool in_table) {
    const std::size_t ticks = 1 + c_.pick(3);
    static constexpr const char *pieces[] = {"k",   "a b", " x ",   "[4, 5, 1]", "*",   "**", "_",
                                             "<b>", "&",   "\"q\"", "\\",        "(x)", "-1", "中",
                                             " ",   "](",  "# h",   "a\nb",      "[x]"};
    std::string content;
    const std::size_t n = 1 + c_.pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      // Backticks inside code, only outside tables: a table row pairs the backtick runs of the
      // whole line, not of each cell.
      if (ticks > 1 && !in_table && c_.pick(5) == 0)
        content += std::string(ticks - 1, '`');
      std::string piece = c_.one_of(pieces);
      if (in_table && piece == "a\nb") // a table row is one line
        piece = "a b";
      content += piece;
    }
    const std::string fence(ticks, '`');
    return fence + content + fence;
  }
  std::string delimiters() {
    static constexpr const char *runs[] = {"*", "**", "_", "__", "***", "*", "**"};
    return c_.one_of(runs);
  }
  std::string destination() {
    static constexpr const char *dests[] = {"http://x.y/a", "a_b.md",      "<a b>", "#sec",
                                            "a(b)c",        "./p%20q.png", "/u",    ""};
    return c_.one_of(dests);
  }
  std::string title() {
    static constexpr const char *titles[] = {"", "", " \"t\"", " 't *x*'", " (t)"};
    return c_.one_of(titles);
  }
  std::string label() {
    static constexpr const char *labels[] = {"1", "doc", "a b", "Foo", "x_y"};
    return c_.one_of(labels);
  }
  std::string formula() { return "$m" + std::to_string(++formulas_) + "$"; }

  // One piece of inline text.
  std::string chunk(bool in_table, int depth) {
    switch (c_.pick(20)) {
    case 0:
    case 1:
    case 2:
      return word();
    case 3:
      return punctuation(in_table);
    case 4:
      return cjk();
    case 5:
    case 6:
    case 7:
      return code_span(in_table);
    case 8:
    case 9:
      return delimiters();
    case 10: {
      if (depth > 1)
        return word();
      const std::string d = delimiters();
      return d + inline_text(in_table, depth + 1, 3) + d;
    }
    case 11:
      if (depth > 1)
        return word();
      return "[" + inline_text(in_table, depth + 1, 3) + "](" + destination() + title() + ")";
    case 12: {
      if (depth > 1)
        return word();
      switch (c_.pick(3)) {
      case 0:
        return "[" + inline_text(in_table, depth + 1, 2) + "][" + label() + "]";
      case 1:
        return "[" + label() + "]";
      default:
        return "[" + label() + "][]";
      }
    }
    case 13:
      return "![" + (depth > 1 ? word() : inline_text(in_table, depth + 1, 2)) + "](p.png" +
             title() + ")";
    case 14:
      return "<http://a.b/c_d>";
    case 15: {
      static constexpr const char *escapes[] = {"\\*", "\\_", "\\`", "\\[", "\\]"};
      return c_.one_of(escapes);
    }
    case 16: {
      static constexpr const char *entities[] = {"&amp;", "&copy;", "&#42;", "&#95;", "&quot;"};
      return c_.one_of(entities);
    }
    case 17: {
      static constexpr const char *tags[] = {"<b>", "</b>", "<span class=\"x\">", "</span>"};
      return c_.one_of(tags);
    }
    default:
      return formula();
    }
  }

  // Up to `max_chunks` pieces, tight or apart. A formula never touches another dollar.
  std::string inline_text(bool in_table, int depth, std::size_t max_chunks) {
    std::string out;
    const std::size_t n = 1 + c_.pick(max_chunks);
    for (std::size_t i = 0; i < n; ++i) {
      std::string piece = chunk(in_table, depth);
      if (!out.empty()) {
        static constexpr const char *seps[] = {" ", " ", "", " ", ""};
        std::string sep = c_.one_of(seps);
        if (sep.empty() && out.back() == '$' && piece.front() == '$')
          sep = " ";
        // In a table row two backtick runs that touch would make one run of the line.
        if (sep.empty() && in_table && out.back() == '`' && piece.front() == '`')
          sep = " ";
        out += sep;
      }
      out += piece;
    }
    return out;
  }

  // A line of inline text that is never a formula alone, list or quote markers before it aside.
  std::string line(bool in_table = false) {
    std::string s = inline_text(in_table, 0, 6);
    const std::size_t dollar = s.find('$');
    if (dollar != std::string::npos && s.find_first_not_of(" *-+>#0123456789.)") == dollar &&
        s.find_first_not_of(' ', s.find('$', dollar + 1) + 1) == std::string::npos)
      s = word() + " " + s;
    return s;
  }

  std::string code_line() {
    static constexpr const char *lines[] = {
        "x = 1",   "- item",          "**b** `c`", "  indented", "<div>",
        "[1]: /u", "# not a heading", "",          "a < b && c", "中文"};
    return c_.one_of(lines);
  }

  std::string fenced(const std::string &indent) {
    static constexpr const char *fences[] = {"```", "```", "````", "~~~"};
    static constexpr const char *infos[] = {"", "py", "c++", "js x", "{.a}", ""};
    const std::string fence = c_.one_of(fences);
    std::string out = fence + c_.one_of(infos) + "\n";
    const std::size_t n = c_.pick(4);
    for (std::size_t i = 0; i < n; ++i)
      out += indent + code_line() + "\n";
    switch (c_.pick(6)) {
    case 0: // never closed
      break;
    case 1:
      out += indent + " " + fence + "\n";
      break;
    case 2:
      out += indent + fence + fence.substr(0, 1) + "\n";
      break;
    default:
      out += indent + fence + "\n";
      break;
    }
    out.pop_back();
    return out;
  }

  std::string list_block(int depth) {
    static constexpr const char *markers[] = {"- ", "* ", "+ ", "1. ", "2) ", "- "};
    const std::string first = c_.one_of(markers);
    std::string out;
    const std::size_t n = 1 + c_.pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string marker = c_.pick(4) == 0 ? c_.one_of(markers) : first;
      const std::string indent(marker.size(), ' ');
      if (i > 0)
        out += c_.pick(3) == 0 ? "\n\n" : "\n";
      out += marker + line();
      switch (c_.pick(7)) {
      case 0:
        out += "\n" + indent + line();
        break;
      case 1:
        out += "\n" + line(); // lazy continuation
        break;
      case 2:
        out += "\n" + indent + fenced(indent);
        break;
      case 3:
        if (depth < 2)
          out += "\n" + indent + list_block(depth + 1);
        break;
      case 4:
        out += "\n\n" + indent + line();
        break;
      default:
        break;
      }
    }
    return out;
  }

  std::string table() {
    const std::size_t cols = 1 + c_.pick(3);
    auto row = [&](std::size_t cells) {
      std::string r = c_.pick(4) == 0 ? "" : "| ";
      for (std::size_t i = 0; i < cells; ++i) {
        if (i > 0)
          r += " | ";
        if (c_.pick(6) != 0)
          r += line(true);
      }
      if (c_.pick(3) != 0)
        r += " |";
      return r;
    };
    static constexpr const char *aligns[] = {"---", ":--", "--:", ":-:"};
    std::string out = row(cols) + "\n|";
    for (std::size_t i = 0; i < cols; ++i)
      out += std::string(c_.one_of(aligns)) + "|";
    const std::size_t rows = c_.pick(4);
    for (std::size_t i = 0; i < rows; ++i)
      out += "\n" + row(1 + c_.pick(4));
    table_ended_ = true;
    return out;
  }

  std::string block(int depth) {
    switch (c_.pick(16)) {
    case 0:
    case 1:
    case 2: {
      std::string p = line();
      const std::size_t more = c_.pick(3);
      for (std::size_t i = 0; i < more; ++i)
        p += (c_.pick(4) == 0 ? "\\\n" : "\n") + line();
      return p;
    }
    case 3:
      return std::string(1 + c_.pick(6), '#') + " " + line() + (c_.pick(4) == 0 ? " ##" : "");
    case 4:
      return line() + (c_.pick(2) == 0 ? "\n===" : "\n---");
    case 5:
    case 6:
      return fenced("");
    case 7:
      return "    " + code_line() + "\n    " + line();
    case 8:
    case 9:
      return list_block(depth);
    case 10: {
      std::string q = "> " + line();
      const std::size_t more = c_.pick(3);
      for (std::size_t i = 0; i < more; ++i)
        q += (c_.pick(3) == 0 ? "\n" : "\n> ") + line();
      if (c_.pick(3) == 0)
        q += "\n> ```\n> " + code_line() + "\n> ```";
      return q;
    }
    case 11:
      return table();
    case 12:
    case 13: {
      const std::string l = "[" + label() + "]:";
      switch (c_.pick(5)) {
      case 0:
        return l + " " + destination() + title();
      case 1:
        return l + "\n" + destination() + title();
      case 2:
        return l + "\n" + fenced("");
      case 3:
        return l;
      default: {
        const std::string t = title();
        return l + " " + destination() + "\n" + (t.empty() ? "\"t\"" : t.substr(1));
      }
      }
    }
    case 14: {
      static constexpr const char *rules[] = {"---", "***", "___", "- - -"};
      return c_.one_of(rules);
    }
    default:
      return line() + "\n" + fenced("");
    }
  }
};

// The HTML cmark-gfm makes of `md` with the table extension and the options prosett renders
// with: raw HTML kept, table alignment as style attributes, every line break a hard one.
inline std::string cmark_gfm_page(std::string_view md) {
  cmark_gfm_core_extensions_ensure_registered();
  const int options =
      CMARK_OPT_UNSAFE | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES | CMARK_OPT_HARDBREAKS;
  cmark_parser *parser = cmark_parser_new(options);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node *doc = cmark_parser_finish(parser);
  char *html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
  std::string page(html ? html : "");
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return page;
}

} // namespace vaskit::testing
