"""The installed documents are complete: every relative link and image of every installed
Markdown file resolves to a file inside the install tree (and a link's #anchor to a
heading of its target), in `cmake --install` of the build tree and in each library folder
of the tree's package (msiextract); the licences are installed beside them.

    installed_docs_test.py <build tree> <package.msi> <work folder>
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path

tree, msi, work = (Path(a).resolve() for a in sys.argv[1:4])
failures = []
DOCS = "share/doc/Orvane"
EXPECTED = {"guide.md", "kvdump.md", "behaviour.md", "measurements.md", "palette.svg",
            "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"}


def check(ok, what, details=()):
    print(("PASS " if ok else "FAIL ") + what)
    for line in list(details)[:20]:
        print("     " + line)
    if not ok:
        failures.append(what)


def anchors(markdown: str) -> set:
    """The anchors of a document's headings, as GitHub makes them."""
    found, counts = set(), {}
    for heading in re.findall(r"^#{1,6}\s+(.*?)\s*#*\s*$", strip_code(markdown), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower()).replace(" ", "-")
        n = counts.get(slug, 0)
        counts[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def strip_code(markdown: str) -> str:
    """The text without fenced and indented code blocks and code spans."""
    markdown = re.sub(r"^```.*?^```[^\n]*$", "", markdown, flags=re.M | re.S)
    markdown = re.sub(r"^(?: {4}|\t).*$", "", markdown, flags=re.M)
    return re.sub(r"`[^`\n]*`", "", markdown)


def broken_links(root: Path) -> tuple:
    """(number of relative links, the broken ones) of every .md file below root."""
    count, broken = 0, []
    for doc in sorted(root.rglob("*.md")):
        text = strip_code(doc.read_text(encoding="utf-8"))
        targets = re.findall(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", text)
        targets += re.findall(r"<img[^>]*\ssrc=\"([^\"]+)\"", text)
        for target in targets:
            if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # http:, https:, mailto:
            count += 1
            where = f"{doc.relative_to(root)}: {target}"
            path, _, anchor = target.partition("#")
            file = (doc.parent / path).resolve() if path else doc
            if root not in file.parents or not file.is_file():
                broken.append(f"{where} (no such file in the install tree)")
            elif anchor and file.suffix == ".md" and \
                    anchor not in anchors(file.read_text(encoding="utf-8")):
                broken.append(f"{where} (no heading #{anchor} in {file.name})")
    return count, broken


def check_tree(root: Path, what: str) -> None:
    docs = root / DOCS
    present = {p.name for p in docs.iterdir()} if docs.is_dir() else set()
    check(EXPECTED <= present, f"{what}: {DOCS} holds {sorted(EXPECTED)}",
          [f"missing: {sorted(EXPECTED - present)}"] if not EXPECTED <= present else [])
    count, broken = broken_links(root)
    check(count > 0 and not broken,
          f"{what}: {count} relative links and images of the installed documents resolve "
          "inside the install tree", broken)


def remove_own(folder):
    """Removes a folder of this test's own (it holds the mark); refuses anything else."""
    if not folder.exists():
        return
    if folder.is_symlink() or not (folder / ".orvane-made").is_file():
        sys.exit(f"{folder} exists and was not made by this test: remove it yourself")
    shutil.rmtree(folder)


remove_own(work)
work.mkdir(parents=True)
(work / ".orvane-made").touch()

# A folder with spaces and parentheses, as the x86 package's on 64-bit Windows.
installed = work / "Program Files (x86)" / "Orvane"
subprocess.run(["cmake", "--install", str(tree), "--prefix", str(installed)], check=True,
               stdout=subprocess.DEVNULL)
check_tree(installed, "cmake --install")

extracted = work / "msi"
subprocess.run(["msiextract", "-C", str(extracted), str(msi)], check=True,
               stdout=subprocess.DEVNULL)
roots = sorted({p.parents[3] for p in extracted.rglob("guide.md")
                if p.parent.as_posix().endswith(DOCS)})
check(roots, f"{msi.name}: library folders with {DOCS}: "
      f"{[r.relative_to(extracted).as_posix() for r in roots]}")
for root in roots:
    check_tree(root, f"{msi.name}: {root.relative_to(extracted).as_posix()}")

remove_own(work)
print(f"== {len(failures)} checks failed" if failures else "== all checks passed")
sys.exit(1 if failures else 0)
