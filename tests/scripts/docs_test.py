"""The user's documents hold together: every relative link in the README and
docs/ names a file that exists (and a heading in it, for a #fragment), and
the usage text the README shows is the one kestrova prints (but for the
blank line it ends with).

    docs_test.py SOURCE_DIR KESTROVA
"""
import pathlib
import re
import subprocess
import sys

source, kestrova = pathlib.Path(sys.argv[1]), sys.argv[2]
documents = [source / "README.md", *sorted((source / "docs").glob("*.md"))]
failures = []


def anchors(path):
    """The fragments a heading of PATH answers to, as the forge renders them."""
    found = set()
    for line in path.read_text().splitlines():
        heading = re.match(r"#+ (.*)", line)
        if heading:
            text = re.sub(r"[^\w\- ]", "", heading.group(1).lower())
            found.add(text.replace(" ", "-"))
    return found


for document in documents:
    text = re.sub(r"```.*?```", "", document.read_text(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        name, _, fragment = target.partition("#")
        linked = (document.parent / name).resolve() if name else document
        if not linked.is_file():
            failures.append(f"{document.name}: link to {target}: no such file")
        elif fragment and fragment not in anchors(linked):
            failures.append(f"{document.name}: link to {target}: no such heading")

readme = (source / "README.md").read_text()
shown = re.search(r"`kestrova --help` prints:\n\n```text\n(.*?)```", readme, flags=re.S)
printed = subprocess.run([kestrova, "--help"], capture_output=True, text=True).stdout
if not shown:
    failures.append("README.md: no usage text after \"`kestrova --help` prints:\"")
elif shown.group(1).rstrip("\n") != printed.rstrip("\n"):
    failures.append("README.md: the usage text differs from what kestrova --help prints")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
print(f"docs_test: {len(documents)} documents, {len(failures)} failed")
sys.exit(1 if failures else 0)
