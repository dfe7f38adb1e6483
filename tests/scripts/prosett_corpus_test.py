#!/usr/bin/python3
"""Converts every page of a corpus of real Markdown pages with prosett and compares what a reader
sees with what Python-Markdown shows for the same prepared text (prosett's debug dump, after the
details and list repair, rendered with prosett's six extensions).

For each page: every heading of the reference is a heading of the page, no reference label defined
in the page is left as "[label]" text more often than on the reference, no comment delimiter is
shown as text more often, every in-page link that reaches a heading on the reference reaches the
same heading on the page, and every word the reference shows is shown on the page. Emphasis marks
and the "](" of links are shown as text outside code no more often than on the reference or on
cmark-gfm's own page of the same text (the renderer prosett builds on, read through its library),
and every code block that both show is a code block of the page: where the two renderers' rules
differ, either one's reading will do.

usage: prosett_corpus_test.py BIN_DIR PAGES.tar.xz [--report] [PAGE ...]
"""
import argparse
import collections
import ctypes
import ctypes.util
import glob
import html.parser
import os
import re
import subprocess
import sys
import tarfile
import tempfile

import markdown

EXTENSIONS = ["fenced_code", "tables", "toc", "md_in_html", "sane_lists", "nl2br"]
CONFIG = ('config:\n  input_path: "./"\n  output_path: "./"\n  embed_images: false\n'
          '  watermark_enable: false\n  watermark_text: ""\n')


def repair(text):
    """prosett's details and list repair, run on the debug dump before the reference renders it."""
    text = re.sub(r'<details(?![^>]*markdown=)', '<details markdown="1"', text, flags=re.IGNORECASE)
    text = re.sub(r'(?<!<details markdown="1">)(?<!<details>)\s*(<summary>[\s\S]*?</summary>)',
                  r'\n<details markdown="1">\n\1', text, flags=re.IGNORECASE)
    text = re.sub(r'<details markdown="1">\s*<details markdown="1">', '<details markdown="1">',
                  text, flags=re.IGNORECASE)
    return re.sub(r'([^\n])\n([ \t]*[-*+]|\d+\.) ', r'\1\n\n\2 ', text)


# Differences on purpose, applied to both sides before the checks. Each is a rule of one renderer
# that the other does not share; none of them hides text, a heading, a link or a comment.
#
# 1. Formulas: prosett hands "$...$" and "$$...$$" to the page's formula script as \( \) and
#    $$ $$; the reference renders the dollars' content as Markdown text. Formula text is left out.
FORMULA = re.compile(r'\$\$[\s\S]*?\$\$|\\\([\s\S]*?\\\)|\$(?!\s)[^$\n]+?(?<!\s)\$')
# 2. Mermaid and WaveDrom fences become diagram elements on the page; their source is drawn by the
#    page's scripts, not read, on either side.
DIAGRAM = re.compile(r'<div class="mermaid">[\s\S]*?</div>'
                     r'|<script type="WaveDrom">[\s\S]*?</script>'
                     r'|<pre><code class="language-(?:mermaid|wavedrom)">[\s\S]*?</code></pre>')
# 3. Alert boxes: prosett turns "> [!NOTE]" into a box titled "Note"; the reference shows the
#    marker.
ALERT_MARKER = re.compile(r'\[!(?:NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]', re.IGNORECASE)


def commonmark_forms(text):
    """Forms that CommonMark reads more strictly or otherwise, given CommonMark's reading on the
    reference side, outside the fenced blocks Python-Markdown sees (margin fences that close):
    4. "#Heading" without a space after the hashes is a paragraph in CommonMark, a heading here.
    5. A fence indented under a list item opens a code block in CommonMark; Python-Markdown's
       fences start at the margin, so it shows the fence's language word as text.
    6. A "---" line under a list item or quote line is a thematic break in CommonMark; here it
       underlines the line as a heading."""
    lines = text.split('\n')
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r'(`{3,}|~{3,})', line)
        close = next((k for k in range(i + 1, len(lines))
                      if re.fullmatch(re.escape(fence.group(1)) + r' *', lines[k])),
                     None) if fence else None
        if close is not None:
            out.extend(lines[i:close + 1])
            i = close + 1
            continue
        line = re.sub(r'^(#{1,6})(?=[^#\s])', r'\\\1', line)
        line = re.sub(r'^([ \t]+(?:`{3,}|~{3,}))[^`\s][^`]*$', r'\1', line)
        if out and re.match(r' {0,3}-{3,} *$', line) and re.match(
                r' {0,3}(?:[-*+]|\d+[.)]|>)(?:\s|$)', out[-1]):
            out.append('')
        out.append(line)
        i += 1
    return '\n'.join(out)


def without_comments(doc):
    """The markup a browser shows: comments removed, an unclosed one hiding the rest."""
    out, pos = [], 0
    while (start := doc.find('<!--', pos)) >= 0:
        out.append(doc[pos:start])
        m = re.compile(r'<!--(?:>|->|[\s\S]*?-->)').match(doc, start)
        if not m:
            return ''.join(out)
        pos = m.end()
    return ''.join(out) + doc[pos:]


BLOCKS = {'address', 'article', 'aside', 'blockquote', 'br', 'dd', 'details', 'div', 'dl', 'dt',
          'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr',
          'img', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'td', 'th',
          'tr', 'ul'}


class Page(html.parser.HTMLParser):
    """Headings (level, id, text), in-page link targets and the visible text of an HTML body."""

    def __init__(self, body):
        super().__init__()
        self.headings, self.links, self.text = [], [], []
        self.prose = []  # the visible text outside code
        self.blocks = []  # the text of each code block
        self._heading = None
        self._skip = 0  # inside script or style
        self._divs = []  # per open div: is it the table of contents
        self._code = 0  # inside code or pre
        self._block = None  # the text of the code block being read
        self.feed(without_comments(DIAGRAM.sub(' ', body)))
        self.close()
        self.visible = re.sub(r'\s+', ' ', ''.join(self.text))
        self.plain = re.sub(r'\s+', ' ', ''.join(self.prose))
        self.ids = {h[1]: h[2] for h in self.headings if h[1]}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ('script', 'style'):
            self._skip += 1
        elif tag == 'div':
            self._divs.append('toc' in (attrs.get('class') or '').split())
        elif re.fullmatch(r'h[1-6]', tag):
            self._heading = [tag, attrs.get('id'), []]
        elif tag == 'a' and (attrs.get('href') or '').startswith('#'):
            self.links.append(attrs['href'][1:])
        if tag in ('code', 'pre'):
            self._code += 1
        if tag == 'pre':
            self._block = []
        if tag in BLOCKS:
            self.text.append(' ')
            self.prose.append(' ')

    def handle_endtag(self, tag):
        if tag in ('script', 'style'):
            self._skip = max(0, self._skip - 1)
        elif tag == 'div' and self._divs:
            self._divs.pop()
        elif self._heading and tag == self._heading[0]:
            text = ' '.join(''.join(self._heading[2]).split())
            self.headings.append((tag, self._heading[1], text))
            self._heading = None
        if tag in ('code', 'pre'):
            self._code = max(0, self._code - 1)
        if tag == 'pre' and self._block is not None:
            self.blocks.append(' '.join(''.join(self._block).split()))
            self._block = None
        if tag in BLOCKS:
            self.text.append(' ')
            self.prose.append(' ')

    def handle_data(self, data):
        if self._skip:
            return
        if self._heading:
            self._heading[2].append(data)
        if self._block is not None:
            self._block.append(data)
        if not any(self._divs):  # the contents list repeats the headings, checked on their own
            self.text.append(data)
            if not self._code:
                self.prose.append(data)


CJK = '[\u2e80-\u2fdf\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]'
WORD = re.compile(CJK + '|(?:(?!' + CJK + r')[^\W_])+')


def words(text):
    """Words a reader sees: Chinese and Japanese characters one by one, other letters and digits in
    runs (punctuation, which the two renderers escape differently, is not a word)."""
    return collections.Counter(WORD.findall(ALERT_MARKER.sub(' ', FORMULA.sub(' ', text))))


# Emphasis marks shown as text: runs of "*", and runs of "_" that do not stand inside a word (where
# neither renderer reads them as marks).
EMPHASIS_MARK = re.compile(r'\*+|(?<![^\W_])_+|_+(?![^\W_])')


def marks(text):
    """The emphasis marks and the "](" of links that a reader sees outside code and formulas."""
    text = ALERT_MARKER.sub(' ', FORMULA.sub(' ', text))
    return len(EMPHASIS_MARK.findall(text)), text.count('](')


def heading_text(text):
    return ' '.join(FORMULA.sub(' ', ALERT_MARKER.sub(' ', text)).split())


class CmarkGfm:
    """cmark-gfm's page of a text, with the table extension and the options prosett renders with."""
    OPTIONS = (1 << 17) | (1 << 15) | (1 << 2)  # UNSAFE, TABLE_PREFER_STYLE_ATTRIBUTES, HARDBREAKS

    def __init__(self):
        self.core = ctypes.CDLL(ctypes.util.find_library('cmark-gfm') or 'libcmark-gfm.so')
        self.ext = ctypes.CDLL(ctypes.util.find_library('cmark-gfm-extensions')
                               or 'libcmark-gfm-extensions.so')
        c, p = self.core, ctypes.c_void_p
        c.cmark_parser_new.restype = p
        c.cmark_parser_feed.argtypes = [p, ctypes.c_char_p, ctypes.c_size_t]
        c.cmark_parser_finish.restype = p
        c.cmark_parser_finish.argtypes = [p]
        c.cmark_find_syntax_extension.restype = p
        c.cmark_parser_attach_syntax_extension.argtypes = [p, p]
        c.cmark_parser_get_syntax_extensions.restype = p
        c.cmark_parser_get_syntax_extensions.argtypes = [p]
        c.cmark_render_html.restype = p
        c.cmark_render_html.argtypes = [p, ctypes.c_int, p]
        c.cmark_node_free.argtypes = [p]
        c.cmark_parser_free.argtypes = [p]
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [p]
        self.ext.cmark_gfm_core_extensions_ensure_registered()

    def page(self, text):
        c = self.core
        data = text.encode('utf-8')
        parser = c.cmark_parser_new(self.OPTIONS)
        c.cmark_parser_attach_syntax_extension(parser, c.cmark_find_syntax_extension(b'table'))
        c.cmark_parser_feed(parser, data, len(data))
        doc = c.cmark_parser_finish(parser)
        html = c.cmark_render_html(doc, self.OPTIONS, c.cmark_parser_get_syntax_extensions(parser))
        out = ctypes.string_at(html).decode('utf-8', 'replace')
        self.libc.free(html)
        c.cmark_node_free(doc)
        c.cmark_parser_free(parser)
        return out


def render_page(bin_dir, name, source, work):
    with open(os.path.join(work, name), 'wb') as f:
        f.write(source)
    with open(os.path.join(work, 'config.yaml'), 'w') as f:
        f.write(CONFIG)
    prosett = os.path.join(os.path.abspath(bin_dir), 'vaskit-prosett')
    run = subprocess.run([prosett, '-f', name, '-c', 'config.yaml'], cwd=work, timeout=60,
                         env=dict(os.environ, DAVUZ_DEBUG='1'), capture_output=True)
    pages = glob.glob(os.path.join(work, '*.html'))
    if run.returncode != 0 or len(pages) != 1:
        raise RuntimeError(f'prosett failed ({run.returncode}): {run.stderr.decode()[-300:]}')
    with open(pages[0], encoding='utf-8') as f:
        doc = f.read()
    body = doc[doc.index('<article>') + len('<article>'):doc.rindex('</article>')]
    with open(os.path.join(work, name + '_debug.md'), encoding='utf-8') as f:
        return body, f.read()


def compare(page, ref, labels, cmark):
    """The failures of one page against the reference: list of (check, detail). `cmark` is
    cmark-gfm's page of the same text."""
    fails = []
    shown = collections.Counter(heading_text(h[2]) for h in page.headings)
    for h in ref.headings:
        text = heading_text(h[2])
        if text and shown[text] == 0:
            fails.append(('lost heading', f'{h[0]} "{text}"'))
        shown[text] -= 1
    page_text, ref_text = page.visible.casefold(), ref.visible.casefold()
    for label in labels:
        shown_as = '[' + ' '.join(label.replace('`', '').split()).casefold() + ']'
        extra = page_text.count(shown_as) - ref_text.count(shown_as)
        if extra > 0:
            fails.append(('unresolved reference', f'{shown_as} {extra}x'))
    for mark in ('-->', '<!--'):
        extra = page.visible.count(mark) - ref.visible.count(mark)
        if extra > 0:
            at = page.visible.find(mark)
            excerpt = page.visible[max(0, at - 60):at + 3]
            fails.append(('comment shown', f'{mark} {extra}x: ...{excerpt}'))
    for target in dict.fromkeys(ref.links):
        if target in ref.ids and (target not in page.ids or
                                  heading_text(page.ids[target]) != heading_text(ref.ids[target])):
            fails.append(('broken in-page link', f'#{target} ("{ref.ids[target]}") -> '
                          f'{page.ids.get(target, "no such heading")!r}'))
    missing = words(ref.visible) - words(page.visible)
    if missing:
        fails.append(('missing words', f'{sum(missing.values())}: '
                      + ' '.join(w for w, _ in missing.most_common(12))))
    (page_marks, page_links) = marks(page.plain)
    (ref_marks, ref_links), (cm_marks, cm_links) = marks(ref.plain), marks(cmark.plain)
    for what, extra, mark in (('emphasis', page_marks - max(ref_marks, cm_marks), EMPHASIS_MARK),
                              ('link', page_links - max(ref_links, cm_links), re.compile(r'\]\('))):
        if extra > 0:
            at = mark.search(page.plain)
            excerpt = page.plain[max(0, at.start() - 50):at.end() + 30] if at else ''
            fails.append(('syntax shown', f'{what} {extra}x: ...{excerpt}...'))
    shown = collections.Counter(b for b in ref.blocks if b) & collections.Counter(cmark.blocks)
    lacking = shown - collections.Counter(page.blocks)
    if lacking:
        fails.append(('lost code block', f'{sum(lacking.values())}: '
                      + ' | '.join(b[:60] for b in lacking)))
    return fails


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('bin_dir')
    ap.add_argument('archive')
    ap.add_argument('--report', action='store_true', help='print each page failure with excerpts')
    ap.add_argument('pages', nargs='*', help='only these pages of the archive')
    args = ap.parse_intermixed_args()

    checks = ['lost heading', 'unresolved reference', 'comment shown', 'broken in-page link',
              'missing words', 'syntax shown', 'lost code block']
    pages_failing = collections.Counter()
    items = collections.Counter()
    count = errors = 0
    cmark = CmarkGfm()
    with tarfile.open(args.archive) as tar:
        members = [m for m in tar.getmembers() if m.isfile() and m.name.endswith('.md')]
        for member in members:
            name = os.path.basename(member.name)
            if args.pages and name not in args.pages:
                continue
            count += 1
            source = tar.extractfile(member).read()
            with tempfile.TemporaryDirectory(prefix='prosett-corpus-') as work:
                try:
                    body, prepared = render_page(args.bin_dir, name, source, work)
                except (RuntimeError, ValueError, subprocess.TimeoutExpired) as e:
                    errors += 1
                    print(f'{name}: {e}')
                    continue
            md = markdown.Markdown(extensions=EXTENSIONS)
            ref = Page(md.convert(repair(commonmark_forms(prepared))))
            fails = compare(Page(body), ref, md.references, Page(cmark.page(repair(prepared))))
            for check in set(c for c, _ in fails):
                pages_failing[check] += 1
            items.update(c for c, _ in fails)
            if args.report and fails:
                print(f'== {name}')
                for check, detail in fails:
                    print(f'   {check}: {detail}')

    print(f'pages: {count}, prosett failures: {errors}')
    for check in checks:
        print(f'pages with {check}: {pages_failing[check]} ({items[check]} found)')
    return 1 if errors or pages_failing or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
