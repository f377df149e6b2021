#!/usr/bin/env python3
"""Dead-link check of the README and the pages in docs/.

Every relative link must lead to a file or folder of the repository (and to a heading of
that page when it names one), and every repository path named in backticks must exist.
A path in backticks or in a code block is a word whose first part is a top-level folder of the
repository (`scripts/test.sh -R win64` names `scripts/test.sh`); build outputs (build/, dist/) and
words with placeholders (<pid>, *, $) are not checked. Usage: check_links.py [ROOT]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2]).resolve()
pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
top_folders = {p.name for p in root.iterdir() if p.is_dir()} - {"build", "dist", ".git"}


def anchors(page):
    """The anchors of a page's headings, as the usual Markdown renderers make them."""
    headings = re.findall(r"^#+\s+(.*)$", page.read_text(encoding="utf-8"), re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


dead = []
for page in pages:
    text = page.read_text(encoding="utf-8")
    prose = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)  # links are not looked for in code blocks
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            continue  # a web address or mail link: not this check's business
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            dead.append(f"{page.relative_to(root)}: dead link {target}")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            dead.append(f"{page.relative_to(root)}: dead link {target} (no such heading)")
    code = re.findall(r"^```.*?$(.*?)^```", text, flags=re.M | re.S) + re.findall(r"`([^`\n]+)`", prose)
    for span in code:
        for word in span.split():
            word = word.rstrip(".,;:)")
            if re.search(r"[<>*$]", word) or word.split("/")[0] not in top_folders or "/" not in word:
                continue
            if not (root / word).exists():
                dead.append(f"{page.relative_to(root)}: names {word}, which does not exist")

for line in dead:
    print(line)
print(f"check_links: {len(pages)} pages, {len(dead)} dead links or paths")
sys.exit(1 if dead else 0)
