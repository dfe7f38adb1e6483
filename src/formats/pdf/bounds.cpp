#include "formats/pdf/bounds.hpp"
#include "core/text.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace vaskit::pdf::detail {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kMost : r;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMost : r;
}

// What one content stream (or a page's several, read as one) asks of a reader.
struct Scan {
  std::uint64_t operations = 0; // operators, and every byte of strings and comments
  std::uint64_t bytes = 0;      // inflated size
  // XObject names given to Do, with how often each is drawn.
  std::map<std::string, std::uint64_t> draws;
  // Font names given to Tf, each once.
  std::set<std::string> fonts;
};

// A content stream tokenizer fed in pieces as qpdf inflates the stream. Strings and comments
// count a byte each: text is drawn character by character, and it keeps a misread inline image
// from hiding operators inside what the scanner takes for a string or a comment.
// It stops (by throwing, which qpdf catches and reports as a failed decoding, so it also
// remembers why) as soon as the stream alone passes `bytes` or `operations`: drawn once, it is
// refused anyway, and what it names is kept no further than that.
class ContentScanner : public Pipeline {
public:
  enum class Over { nothing, bytes, operations };

  ContentScanner(Scan &scan, std::uint64_t bytes, std::uint64_t operations)
      : Pipeline("content scanner", nullptr), scan_(scan), bytes_(bytes), operations_(operations) {}

  void write(unsigned char const *data, size_t len) override {
    if (over_ == Over::nothing && len > bytes_ - std::min(bytes_, scan_.bytes))
      over_ = Over::bytes;
    if (over_ != Over::nothing)
      throw std::runtime_error("content scanner stopped");
    scan_.bytes += len;
    for (size_t i = 0; i < len; ++i) {
      step(data[i]);
      if (scan_.operations > operations_) {
        over_ = Over::operations;
        throw std::runtime_error("content scanner stopped");
      }
    }
  }
  // Streams of one page are read as one: tokens run on from one into the next, as readers
  // take them. end() closes the last token.
  void finish() override {}
  void end() {
    if (state_ == State::regular)
      end_token();
    if (state_ == State::name)
      end_name();
    state_ = State::between;
  }
  Over over() const { return over_; }

private:
  enum class State { between, regular, name, literal, hex, comment, less, image };

  static bool white(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  }
  static bool delimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
  }
  static int hex_value(unsigned char c) { return vaskit::text::hex_digit(static_cast<char>(c)); }

  void step(unsigned char c) {
    switch (state_) {
    case State::regular:
      if (white(c) || delimiter(c)) {
        end_token();
        step(c); // the character belongs to what follows (image data after "ID")
        return;
      }
      if (token_.size() < kTokenKept)
        token_ += static_cast<char>(c);
      return;
    case State::name:
      if (white(c) || delimiter(c)) {
        end_name();
        step(c);
        return;
      }
      if (token_.size() < kTokenKept)
        token_ += static_cast<char>(c);
      return;
    case State::literal:
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '(') {
        ++depth_;
      } else if (c == ')' && --depth_ == 0) {
        state_ = State::between;
        return;
      }
      ++scan_.operations;
      return;
    case State::hex:
      if (c == '>')
        state_ = State::between;
      else if (hex_value(c) >= 0 && (++digits_ % 2) == 1)
        ++scan_.operations;
      return;
    case State::comment:
      if (c == '\n' || c == '\r')
        state_ = State::between;
      else
        ++scan_.operations;
      return;
    case State::less:
      if (c == '<') { // a dictionary
        state_ = State::between;
        return;
      }
      state_ = State::hex;
      digits_ = 0;
      step(c);
      return;
    case State::image:
      // Image data runs to the first "EI", wherever it stands: readers look for it right after
      // the data the image's size asks for, which never comes before this one.
      if (last_ == 'E' && c == 'I') {
        state_ = State::between;
        ++scan_.operations;
        last_ = 0;
        return;
      }
      last_ = c;
      return;
    case State::between:
      break;
    }
    // Between tokens.
    if (white(c))
      return;
    switch (c) {
    case '(':
      state_ = State::literal;
      depth_ = 1;
      escaped_ = false;
      return;
    case '<':
      state_ = State::less;
      return;
    case '/':
      state_ = State::name;
      token_.clear();
      return;
    case '%':
      state_ = State::comment;
      return;
    default:
      if (delimiter(c)) // ) > [ ] { }
        return;
      state_ = State::regular;
      token_.assign(1, static_cast<char>(c));
    }
  }

  void end_token() {
    state_ = State::between;
    const char first = token_[0];
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.' ||
        token_ == "true" || token_ == "false" || token_ == "null")
      return; // an operand
    ++scan_.operations;
    if (token_ == "Do" && has_name_) {
      scan_.draws[name_] += 1;
    } else if (token_ == "Tf" && has_name_) {
      scan_.fonts.insert(name_);
    } else if (token_ == "BI") {
      image_dictionary_ = true;
    } else if (token_ == "ID" && image_dictionary_) {
      // Readers take the objects after "BI" as the image's dictionary up to "ID", whatever
      // they are, then the image data.
      image_dictionary_ = false;
      state_ = State::image;
      last_ = 0;
    }
    has_name_ = false;
  }

  void end_name() {
    state_ = State::between;
    // Names are compared as qpdf keeps them: with #xx written out as the byte.
    name_ = "/";
    for (std::size_t i = 0; i < token_.size(); ++i) {
      if (token_[i] == '#' && i + 2 < token_.size() && hex_value(token_[i + 1]) >= 0 &&
          hex_value(token_[i + 2]) >= 0) {
        name_ += static_cast<char>(hex_value(token_[i + 1]) * 16 + hex_value(token_[i + 2]));
        i += 2;
      } else {
        name_ += token_[i];
      }
    }
    has_name_ = true;
  }

  // Longer operators and names are cut, as readers cut them.
  static constexpr std::size_t kTokenKept = 127;

  Scan &scan_;
  std::uint64_t bytes_;
  std::uint64_t operations_;
  Over over_ = Over::nothing;
  State state_ = State::between;
  std::string token_;
  std::string name_;
  bool has_name_ = false;
  bool image_dictionary_ = false;
  int depth_ = 0;
  bool escaped_ = false;
  std::uint64_t digits_ = 0;
  unsigned char last_ = 0;
};

class Walk {
public:
  Walk(QPDF &pdf, const std::string &path, const DrawingLimits &limits)
      : pdf_(pdf), path_(path), limits_(limits) {}

  std::vector<std::string> run() {
    std::vector<std::string> damaged;
    int number = 0;
    for (auto &page : QPDFPageDocumentHelper(pdf_).getAllPages()) {
      page_ = ++number;
      operations_ = 0;
      form_draws_ = 0;
      font_loads_ = 0;
      // Kept for one page only: what the scans name stays within one page's limits.
      scans_.clear();
      QPDFPageObjectHelper ph(page);
      std::vector<QPDFObjectHandle> chain;
      auto resources = ph.getAttribute("/Resources", false);
      if (resources.isDictionary())
        chain.push_back(resources);
      damaged.emplace_back();
      draw(scan_page(page.getObjectHandle(), damaged.back()), chain, 1, 0);
      // Readers draw each annotation's appearance after the page, like a form of the page.
      auto annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray())
        continue;
      for (auto &annot : annots.aitems()) {
        auto appearance = appearance_of(annot);
        if (appearance.isStream())
          draw_form(appearance, chain, 1, 0);
      }
    }
    return damaged;
  }

private:
  [[noreturn]] void refuse(const std::string &why) const {
    throw std::runtime_error(path_ + ": " + why);
  }
  [[noreturn]] void refuse_operations() const {
    refuse("page " + std::to_string(page_) + " draws more than " +
           std::to_string(limits_.page_operations) +
           " operations (the limit per page; a form counts each time it is drawn)");
  }
  [[noreturn]] void refuse_content() const {
    const std::uint64_t limit = limits_.content_bytes;
    refuse("its content inflates to more than " +
           (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                   : std::to_string(limit) + " bytes") +
           " (the limit per file; a form counts each time it is drawn)");
  }

  static QPDFObjectHandle appearance_of(QPDFObjectHandle annot) {
    if (!annot.isDictionary())
      return QPDFObjectHandle::newNull();
    auto normal = annot.getKey("/AP");
    if (!normal.isDictionary())
      return QPDFObjectHandle::newNull();
    normal = normal.getKey("/N");
    if (normal.isDictionary()) {
      // One appearance per state; the annotation's /AS picks the one drawn.
      auto state = annot.getKey("/AS");
      return state.isName() ? normal.getKey(state.getName()) : QPDFObjectHandle::newNull();
    }
    return normal;
  }

  std::uint64_t budget() const {
    return limits_.content_bytes - std::min(limits_.content_bytes, content_bytes_);
  }

  // Pipes one stream through `scanner`; false when it did not decode whole.
  bool pipe(QPDFObjectHandle stream, ContentScanner &scanner) {
    bool ok = false;
    try {
      ok = stream.pipeStreamData(&scanner, nullptr, 0, qpdf_dl_specialized, true);
    } catch (const std::exception &) {
      ok = false;
    }
    if (scanner.over() == ContentScanner::Over::bytes)
      refuse_content();
    if (scanner.over() == ContentScanner::Over::operations)
      refuse_operations();
    return ok;
  }

  Scan scan_page(QPDFObjectHandle page, std::string &damaged) {
    Scan scan;
    ContentScanner scanner(scan, budget(), limits_.page_operations);
    auto contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
      streams.push_back(contents);
    } else if (contents.isArray()) {
      for (auto &item : contents.aitems())
        if (item.isStream())
          streams.push_back(item);
    }
    for (auto &stream : streams) {
      if (!pipe(stream, scanner) && damaged.empty())
        damaged = "content stream (content stream object " + stream.getObjGen().unparse(' ') +
                  "): errors while decoding content stream";
    }
    scanner.end();
    return scan;
  }

  const Scan &scan_form(QPDFObjectHandle form) {
    const auto og = form.getObjGen();
    auto found = scans_.find(og);
    if (found != scans_.end())
      return found->second;
    Scan scan;
    ContentScanner scanner(scan, budget(), limits_.page_operations);
    pipe(form, scanner); // a damaged form draws what decodes, and places as it is
    scanner.end();
    return scans_.emplace(og, std::move(scan)).first->second;
  }

  static QPDFObjectHandle lookup(std::vector<QPDFObjectHandle> &chain, const std::string &name) {
    // The innermost resources first, then those of what draws them, as readers look names up.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto xobjects = it->getKey("/XObject");
      if (!xobjects.isDictionary())
        continue;
      auto found = xobjects.getKey(name);
      if (!found.isNull())
        return found;
    }
    return QPDFObjectHandle::newNull();
  }

  void draw(const Scan &scan, std::vector<QPDFObjectHandle> &chain, std::uint64_t times,
            unsigned depth) {
    operations_ = add(operations_, mul(times, scan.operations));
    if (operations_ > limits_.page_operations)
      refuse_operations();
    content_bytes_ = add(content_bytes_, mul(times, scan.bytes));
    if (content_bytes_ > limits_.content_bytes)
      refuse_content();
    font_loads_ = add(font_loads_, mul(times, scan.fonts.size()));
    if (font_loads_ > limits_.page_font_loads)
      refuse("page " + std::to_string(page_) + " loads fonts more than " +
             std::to_string(limits_.page_font_loads) +
             " times (the limit per page; a form loads its fonts each time it is drawn)");
    for (const auto &[name, count] : scan.draws) {
      auto xobject = lookup(chain, name);
      if (xobject.isStream() && xobject.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
        draw_form(xobject, chain, mul(times, count), depth);
    }
  }

  void draw_form(QPDFObjectHandle form, std::vector<QPDFObjectHandle> &chain, std::uint64_t times,
                 unsigned depth) {
    const auto og = form.getObjGen();
    if (std::find(drawing_.begin(), drawing_.end(), og) != drawing_.end())
      return; // drawn inside itself: readers skip it
    form_draws_ = add(form_draws_, times);
    if (form_draws_ > limits_.page_form_draws)
      refuse("page " + std::to_string(page_) + " draws forms more than " +
             std::to_string(limits_.page_form_draws) + " times (the limit per page)");
    if (depth + 1 > limits_.form_depth)
      refuse("page " + std::to_string(page_) + " nests forms more than " +
             std::to_string(limits_.form_depth) + " deep (the limit)");
    const Scan &scan = scan_form(form);
    auto resources = form.getDict().getKey("/Resources");
    const bool own = resources.isDictionary();
    if (own)
      chain.push_back(resources);
    drawing_.push_back(og);
    draw(scan, chain, times, depth + 1);
    drawing_.pop_back();
    if (own)
      chain.pop_back();
  }

  QPDF &pdf_;
  const std::string &path_;
  const DrawingLimits &limits_;
  std::map<QPDFObjGen, Scan> scans_;
  std::vector<QPDFObjGen> drawing_;
  std::uint64_t content_bytes_ = 0;
  int page_ = 0;
  std::uint64_t operations_ = 0;
  std::uint64_t form_draws_ = 0;
  std::uint64_t font_loads_ = 0;
};

} // namespace

std::vector<std::string> check_drawing(QPDF &pdf, const std::string &path,
                                       const DrawingLimits &limits) {
  return Walk(pdf, path, limits).run();
}

} // namespace vaskit::pdf::detail
