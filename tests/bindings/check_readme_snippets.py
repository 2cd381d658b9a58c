"""Checks that each piece of code in the README marked "taken from FILE" is taken from
that file: every line of it is a line of the file (leading and trailing spaces aside),
in the same order.

    python3 check_readme_snippets.py README.md SOURCE_DIR
"""

import re
import sys


def main(readme, source_dir):
    lines = open(readme, encoding="utf-8").read().splitlines()
    checked, problems = 0, []
    for i, line in enumerate(lines):
        marker = re.fullmatch(r"<!-- taken from (\S+) -->", line.strip())
        if not marker:
            continue
        path = marker.group(1)
        source = [l.strip() for l in open("%s/%s" % (source_dir, path), encoding="utf-8")]
        if not lines[i + 1].startswith("```"):
            problems.append("%s: no code block after the marker for %s" % (readme, path))
            continue
        position = 0
        for snippet_line in lines[i + 2:]:
            if snippet_line.startswith("```"):
                break
            wanted = snippet_line.strip()
            if not wanted:
                continue
            try:
                position = source.index(wanted, position) + 1
            except ValueError:
                problems.append("%s: %r is not in %s (in this order)" % (readme, wanted, path))
        checked += 1
    if checked == 0:
        problems.append("%s: no code marked as taken from a file" % readme)
    for problem in problems:
        print(problem)
    print("%d passed, %d failed" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
