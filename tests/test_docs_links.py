"""Every relative link of the README and the pages under docs/ names a file
that exists and, where it names a heading, a heading of that file: a page
moved or a heading reworded otherwise leaves the reader at a dead end."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(text):
    """The text outside code: fenced blocks, indented blocks and code spans
    hold commands and names, not links."""
    text = re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M)
    text = re.sub(r"(^|\n\n)(    [^\n]*\n?)+", r"\1", text)
    return re.sub(r"`[^`]*`", "", text)


def anchors(path):
    """The anchors a renderer of Markdown headings gives ``path``'s headings
    (lower case, punctuation dropped, blanks as hyphens, repeats numbered)."""
    seen = {}
    found = set()
    for line in prose(path.read_text(encoding="utf-8")).splitlines():
        heading = re.match(r"#{1,6} (.*)", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "%s-%d" % (slug, count))
    return found


@pytest.mark.parametrize("page", PAGES, ids=[str(p.relative_to(ROOT)) for p in PAGES])
def test_every_relative_link_names_an_existing_file_and_heading(page):
    dead = []
    for target in LINK.findall(prose(page.read_text(encoding="utf-8"))):
        if re.match(r"[a-z]+:", target):
            continue
        name, _, anchor = target.partition("#")
        linked = (page.parent / name).resolve() if name else page
        if not linked.is_file():
            dead.append(target)
        elif anchor and anchor not in anchors(linked):
            dead.append(target)
    assert dead == []


def test_the_docs_pages_are_linked_from_the_readme():
    readme = ROOT / "README.md"
    linked = {(readme.parent / t.partition("#")[0]).resolve()
              for t in LINK.findall(prose(readme.read_text(encoding="utf-8")))}
    assert [p.name for p in PAGES[1:] if p.resolve() not in linked] == []
