// The renderer's glue: cmark parses the one text into trees in one arena, a part at a time
// (parts.hpp); headings get their ids, [TOC] markers their contents and lone placeholders blocks
// of their own in the trees; each part's tree is rendered before the next part is parsed, and
// one pass over the page puts the tags of Markdown-bearing elements and what the tokens stood
// for in their places.
#include "formats/markdown/markdown.hpp"

#include "core/text.hpp"
#include "formats/markdown/arena.hpp"
#include "formats/markdown/detail.hpp"
#include "formats/markdown/html_blocks.hpp"
#include "formats/markdown/parts.hpp"
#include "formats/markdown/toc.hpp"
#include "formats/markdown/tokens.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace vaskit::markdown {
namespace {

using namespace detail;

int cmark_options(const Extensions &ext) {
  return CMARK_OPT_UNSAFE | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES |
         (ext.hard_breaks ? CMARK_OPT_HARDBREAKS : 0);
}

cmark_llist *table_extension_list() {
  static std::once_flag once;
  static cmark_llist *list = nullptr;
  std::call_once(once, [] {
    cmark_gfm_core_extensions_ensure_registered();
    list = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                              cmark_find_syntax_extension("table"));
  });
  return list;
}

struct HeapFree {
  void operator()(char *p) const { heap_mem.free(p); }
};
using CmarkText = std::unique_ptr<char, HeapFree>;

// The HTML goes to the general heap: it outlives the trees.
CmarkText render_html(cmark_node *node, int options) {
  return CmarkText(cmark_render_html_with_mem(node, options, table_extension_list(), &heap_mem));
}

void replace_with_html_block(cmark_node *node, const std::string &html) {
  cmark_node *block = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, &tree_mem);
  cmark_node_set_literal(block, html.c_str());
  cmark_node_insert_before(node, block);
  cmark_node_unlink(node); // its memory goes with the arena
}

bool is_toc_marker(cmark_node *para) {
  std::string text;
  for (cmark_node *c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    if (cmark_node_get_type(c) != CMARK_NODE_TEXT)
      return false;
    const char *lit = cmark_node_get_literal(c);
    text += lit ? lit : "";
  }
  // Stripping decodes the whole paragraph: only one that holds the marker is worth it.
  return text.find("[TOC]") != std::string::npos && text::strip(text) == "[TOC]";
}

bool holds_token(cmark_node *para) {
  for (cmark_node *c = cmark_node_first_child(para); c; c = cmark_node_next(c))
    if (cmark_node_get_type(c) == CMARK_NODE_TEXT) {
      const char *lit = cmark_node_get_literal(c);
      if (lit && std::string_view(lit).find(kTokOpen) != npos)
        return true;
    }
  return false;
}

// A placeholder alone on a paragraph line leaves the paragraph as a block of its own, as a
// line-start HTML comment would.
// Inline literals point into their paragraph's buffer; the emptied paragraph is only unlinked,
// its memory stays in the arena until rendering is over.
void split_lone_tokens(cmark_node *para) {
  std::vector<std::vector<cmark_node *>> lines(1);
  std::vector<cmark_node *> breaks;
  for (cmark_node *c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    const cmark_node_type type = cmark_node_get_type(c);
    if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      breaks.push_back(c);
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  std::vector<bool> lone(lines.size(), false);
  bool any = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string text;
    bool plain = !lines[k].empty();
    for (cmark_node *c : lines[k]) {
      if (cmark_node_get_type(c) != CMARK_NODE_TEXT) {
        plain = false;
        break;
      }
      const char *lit = cmark_node_get_literal(c);
      text += lit ? lit : "";
    }
    lone[k] = plain && is_lone_token(text);
    any = any || lone[k];
  }
  if (!any)
    return;
  cmark_node *group = nullptr;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lone[k]) {
      group = nullptr;
      std::string text;
      for (cmark_node *c : lines[k])
        text += cmark_node_get_literal(c);
      cmark_node *block = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, &tree_mem);
      cmark_node_set_literal(block, std::string(trim_ascii(text)).c_str());
      cmark_node_insert_before(para, block);
      continue;
    }
    if (lines[k].empty())
      continue;
    if (!group) {
      group = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, &tree_mem);
      cmark_node_insert_before(para, group);
    } else {
      cmark_node_append_child(group, breaks[k - 1]);
    }
    for (cmark_node *c : lines[k])
      cmark_node_append_child(group, c);
  }
  cmark_node_unlink(para);
}

// Stands for the table of contents in a part that later parts may add headings to; rendered as
// an HTML block it is this and a line feed. cmark writes no 0xFF byte but what a text holds, and
// a text that holds one is parsed whole (parts.hpp).
constexpr std::string_view kTocMark = "\xFFtoc\xFF";

class Renderer {
public:
  Renderer(MarkedText &marked, ShieldedText &shielded, const Extensions &ext,
           const PlaceholderTexts *texts)
      : arena_(ext.max_tree_bytes), marked_(marked), shielded_(shielded), ext_(ext),
        options_(cmark_options(ext)), texts_(texts) {}

  std::string render();

private:
  void collect(cmark_node *doc);
  void transform(bool last_part);
  void place_toc();
  void emit(std::string &out);

  TreeArena arena_; // first: it holds every tree and must outlive all uses of them
  ArenaScope scope_{arena_};
  MarkedText &marked_;
  ShieldedText &shielded_;
  const Extensions &ext_;
  int options_;
  const PlaceholderTexts *texts_;
  std::string html_; // the page as cmark renders it
  // Of the part at hand; headings_[h] has the entry toc_[first_heading_ + h].
  std::vector<cmark_node *> headings_, toc_markers_, token_paragraphs_;
  std::size_t first_heading_ = 0;
  bool toc_marked_ = false; // some part holds kTocMark
  HeadingIds heading_ids_;
  std::vector<TocEntry> toc_;
  std::optional<std::string> toc_html_; // once every heading is known
};

// Notes the headings, [TOC] markers and paragraphs with tokens of the part at hand. Only blocks
// are walked: inline content holds none of them.
void Renderer::collect(cmark_node *doc) {
  const bool ids = ext_.heading_ids || ext_.toc_marker;
  if (!ids && !ext_.placeholders)
    return;
  const std::vector<std::string> *code = texts_ ? &texts_->code : nullptr;
  const std::vector<std::string> *math = texts_ ? &texts_->math : nullptr;
  // Depth first, in document order, without recursion: quotes and lists may nest deeply.
  cmark_node *node = cmark_node_first_child(doc);
  while (node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING && ids) {
      HeadingText t = heading_text(node, code, math);
      headings_.push_back(node);
      toc_.push_back({cmark_node_get_heading_level(node),
                      heading_ids_.unique(slugify(t.slug)),
                      std::move(t.name),
                      {}});
    } else if (type == CMARK_NODE_PARAGRAPH) {
      if (ext_.toc_marker && is_toc_marker(node))
        toc_markers_.push_back(node);
      else if (ext_.placeholders && holds_token(node))
        token_paragraphs_.push_back(node);
    } else if (type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST ||
               type == CMARK_NODE_ITEM || type == CMARK_NODE_DOCUMENT) {
      if (cmark_node *child = cmark_node_first_child(node)) {
        node = child;
        continue;
      }
    }
    while (node && node != doc && !cmark_node_next(node))
      node = cmark_node_parent(node);
    node = node && node != doc ? cmark_node_next(node) : nullptr;
  }
}

void Renderer::transform(bool last_part) {
  // A token at the start of each heading's text tells the page where its id goes.
  if (ext_.heading_ids)
    for (std::size_t h = 0; h < headings_.size(); ++h) {
      cmark_node *mark = cmark_node_new_with_mem(CMARK_NODE_TEXT, &tree_mem);
      cmark_node_set_literal(mark, heading_token(first_heading_ + h).c_str());
      cmark_node_prepend_child(headings_[h], mark);
    }
  if (!toc_markers_.empty()) {
    // The contents need every heading: before the last part a mark holds their place.
    if (last_part && !toc_html_)
      toc_html_ = toc_html(toc_);
    const std::string toc = last_part ? *toc_html_ : std::string(kTocMark);
    for (cmark_node *marker : toc_markers_)
      replace_with_html_block(marker, toc);
    toc_marked_ = toc_marked_ || !last_part;
  }
  for (cmark_node *para : token_paragraphs_)
    split_lone_tokens(para);
  first_heading_ = toc_.size();
  headings_.clear();
  toc_markers_.clear();
  token_paragraphs_.clear();
}

// Each mark, an HTML block of its own, becomes the contents as cmark would have written them.
void Renderer::place_toc() {
  if (!toc_marked_)
    return;
  if (!toc_html_)
    toc_html_ = toc_html(toc_);
  const std::string &toc = *toc_html_;
  const std::string mark = std::string(kTocMark) + "\n";
  const std::string block = toc.ends_with('\n') ? toc : toc + "\n";
  std::string placed;
  placed.reserve(html_.size() + block.size());
  std::size_t from = 0;
  for (std::size_t at = html_.find(mark); at != npos; at = html_.find(mark, from)) {
    placed.append(html_, from, at - from).append(block);
    from = at + mark.size();
  }
  placed.append(html_, from);
  html_.swap(placed);
}

// Writes the page: each sentinel becomes its element's tag (in code, the tag as written) and
// the tokens what they stood for.
void Renderer::emit(std::string &out) {
  const std::string_view html = html_;
  const std::vector<Element> &elements = marked_.elements;
  // A token grows by at most 17 bytes on its way back to a placeholder.
  std::size_t total = html.size() + 17 * shielded_.tokens;
  for (const Element &d : elements)
    total += d.open_tag.size() + d.summary.size() + d.close_tag.size() + 3;
  for (const std::string &c : shielded_.comments)
    total += c.size();
  out.reserve(total);

  std::vector<std::string> ids;
  if (ext_.heading_ids) {
    ids.reserve(toc_.size());
    for (const TocEntry &e : toc_)
      ids.push_back(e.id);
  }
  const std::vector<std::string> *heading_ids = ext_.heading_ids ? &ids : nullptr;
  // Text blocks whose body is a lone paragraph lose its <p>: where their body begins in `out`.
  std::vector<std::pair<std::size_t, std::size_t>> open_text_blocks; // element, body start
  std::size_t from = 0;
  for (std::size_t at = html.find(kSentOpen); at != npos; at = html.find(kSentOpen, at + 1)) {
    SentinelHit hit;
    if (!sentinel_at(html, at, hit) || hit.id >= elements.size())
      continue;
    append_unshielded(out, html.substr(from, hit.begin - from), shielded_.comments, heading_ids);
    from = hit.end;
    const Element &d = elements[hit.id];
    if (hit.escaped) {
      // Tokens in the tag as written survive the escaping and are then turned back.
      std::string shown;
      text::append_html_escaped(shown, hit.closing ? d.close_source : d.open_source, true);
      append_unshielded(out, shown, shielded_.comments);
      continue;
    }
    // A sentinel on a line of its own takes the line along, its indentation and line feed.
    bool own_line = false;
    {
      std::size_t k = out.size();
      while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\t'))
        --k;
      if ((k == 0 || out[k - 1] == '\n') && (from >= html.size() || html[from] == '\n')) {
        out.resize(k);
        own_line = true;
        from = std::min(from + 1, html.size());
      }
    }
    if (!hit.closing) {
      append_unshielded(out, d.open_tag, shielded_.comments);
      if (d.inline_body) {
        open_text_blocks.emplace_back(hit.id, out.size());
        continue;
      }
      out += '\n';
      if (!d.summary.empty()) {
        append_unshielded(out, d.summary, shielded_.comments);
        out += '\n';
      }
      continue;
    }
    if (!open_text_blocks.empty() && open_text_blocks.back().first == hit.id) {
      const std::size_t body = open_text_blocks.back().second;
      open_text_blocks.pop_back();
      const std::string_view inner = std::string_view(out).substr(body);
      if (inner.starts_with("<p>") && inner.ends_with("</p>\n") && inner.find("<p>", 3) == npos) {
        out.erase(out.size() - 5);
        out.erase(body, 3);
      } else {
        out.insert(body, "\n");
      }
    }
    out += d.close_tag;
    if (own_line)
      out += '\n';
  }
  append_unshielded(out, html.substr(from), shielded_.comments, heading_ids);
}

std::string Renderer::render() {
  {
    PartParser parts(marked_.md, options_);
    // The page grows part by part; cmark's HTML is rarely twice its text.
    html_.reserve(2 * marked_.md.size());
    for (cmark_node *doc = parts.next(); doc; doc = parts.next()) {
      collect(doc);
      transform(parts.done());
      const CmarkText html = render_html(doc, options_);
      if (html)
        html_ += html.get();
      // The tree's memory serves the next part.
      arena_.reuse();
    }
  }
  std::string().swap(marked_.md);
  place_toc();
  std::string out;
  emit(out);
  return out;
}

} // namespace

namespace {

std::string render_text(std::string_view md, std::string *given_up, const Extensions &extensions,
                        const PlaceholderTexts *texts) {
  // Raw HTML and the opening tags of Markdown-bearing elements are written as the text holds
  // them: a NUL there would cut the page short in a mail reader.
  std::string without_nul;
  if (md.find('\0') != npos) {
    without_nul = replace_nul(std::string(md));
    md = without_nul;
  }
  ShieldedText shielded = shield_text(md, extensions.placeholders, texts ? &texts->code : nullptr);
  if (given_up)
    std::string().swap(*given_up);
  MarkedText marked;
  if (extensions.markdown_in_html) {
    marked = mark_html_elements(shielded.md);
    std::string().swap(shielded.md);
  } else {
    marked.md.swap(shielded.md);
  }
  Renderer renderer(marked, shielded, extensions, texts);
  return renderer.render();
}

} // namespace

std::string replace_nul(std::string text) {
  std::size_t nul = text.find('\0');
  if (nul == npos)
    return text;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (; nul != npos; nul = text.find('\0', from)) {
    out.append(text, from, nul - from).append("\xEF\xBF\xBD");
    from = nul + 1;
  }
  out.append(text, from);
  return out;
}

std::string render(std::string_view md, const Extensions &extensions,
                   const PlaceholderTexts *placeholder_texts) {
  return render_text(md, nullptr, extensions, placeholder_texts);
}

std::string render_owned(std::string &&md, const Extensions &extensions,
                         const PlaceholderTexts *placeholder_texts) {
  return render_text(md, &md, extensions, placeholder_texts);
}

} // namespace vaskit::markdown
