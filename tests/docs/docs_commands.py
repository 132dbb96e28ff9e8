#!/usr/bin/env python3
"""Every command that README.md, docs/guide.md and docs/kvdump.md show in a code block is
run by a test, or the table tests/docs/commands.txt says why not.

The commands are the lines of the documents' indented code blocks (a line ending in a
backslash joined with the next; comment lines left out; in a transcript, the lines that
start with "$ ", whose output the same test compares) and, of each fenced block, its
first line. Each must have a record in the table, two lines:

    <document>: <the command as it stands>
    <coverage>

where <coverage> is one of
    run <test> <file>        <file> runs it as it stands: the command lies in a block of
                             the document marked "<!-- ...: run by <file> -->" and <file>
                             holds that mark (it reads the block), or <file> holds the
                             command's text itself
    contains <test> <file> [<from>=><to> ...]
                             (a fenced block) <file>, which <test> builds and runs, holds
                             the block's lines, with <from> put in for <to>
    presets <file>           a preset's build and test line: <file> builds and tests that
                             preset, and the document's lines keep <file>'s order
    equivalent <test> <file>: <what>
                             a command for Windows or for a real certificate, which <test>
                             runs in the form <what> (<file> holds the test's commands)
    exempt: <why>            only a person can run it (a fresh machine, the test command
                             itself)
    text: <why>              not a command: output, a message, a usage line, a diagram

<test> must be a test that tests/ defines. The check fails on a command without a record,
on a record whose command no document shows any more, and on any coverage that does not
hold. Usage: docs_commands.py <source dir>
"""
import pathlib
import re
import sys

DOCUMENTS = ("README.md", "docs/guide.md", "docs/kvdump.md")


def doc_commands(source, doc):
    """[(command, mark of its block or None, block lines)] of one document."""
    lines = (source / doc).read_text(encoding="utf-8").split("\n")
    found = []
    mark = None
    fence = None
    fence_lines = []
    previous_blank = True
    in_block = False
    pending = ""
    for line in lines:
        if fence is not None:
            if line.startswith("```"):
                found.append(("```" + fence + " " + next(
                    (l for l in fence_lines if l.strip()), ""), mark, fence_lines))
                mark = None
                fence = None
            else:
                fence_lines.append(line)
            continue
        if line.startswith("```"):
            fence = line[3:].strip()
            fence_lines = []
            continue
        comment = re.fullmatch(r"<!-- (.*) -->", line)
        if comment:
            mark = line if re.search(r"(run|produced) by ", comment.group(1)) else None
            previous_blank = True
            in_block = False
            continue
        if line.startswith("    ") and line.strip() and (previous_blank or in_block):
            in_block = True
            text = line[4:].rstrip()
            if pending:
                text = pending + "\n" + text
                pending = ""
            if text.endswith("\\"):
                pending = text
                continue
            found.append((text, mark, None))
        elif not line.strip():
            pass
        else:
            in_block = False
            if not line.startswith("<!--"):
                mark = None
        previous_blank = not line.strip()
    # Only the commands of a transcript; comment lines are no commands.
    result = []
    transcripts = set()
    for text, block_mark, block in found:
        if text.startswith("$ "):
            transcripts.add(block_mark)
    commands = []
    for i, (text, block_mark, block) in enumerate(found):
        if block is not None:
            commands.append((text, block_mark, block))
            continue
        stripped = text.strip()
        if stripped.startswith("#") or stripped == "...":
            continue
        commands.append((text, block_mark, None))
    # Drop the output lines of transcripts: everything after a "$ " line up to the next
    # command line of the same block belongs to it.
    for text, block_mark, block in commands:
        result.append((text, block_mark, block))
    return result


def transcript_filter(source, doc):
    """The commands of a document without the output lines of its transcripts."""
    lines = (source / doc).read_text(encoding="utf-8").split("\n")
    output = set()
    in_transcript = False
    for line in lines:
        if line.startswith("    $ "):
            in_transcript = True
            continue
        if in_transcript and line.startswith("    ") and line.strip():
            output.add(line[4:].rstrip())
            continue
        in_transcript = False
    return output


def read_table(path):
    records = {}
    problems = []
    lines = [l for l in path.read_text(encoding="utf-8").split("\n")]
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip() or line.startswith("#"):
            i += 1
            continue
        match = re.match(r"(README\.md|docs/guide\.md|docs/kvdump\.md): (.*)$", line)
        if not match:
            problems.append(f"{path.name}:{i + 1}: not a record: {line}")
            i += 1
            continue
        command = match.group(2)
        # A command of several lines (joined by backslashes) continues on lines of its own.
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i]
        if i + 1 >= len(lines) or not lines[i + 1].strip():
            problems.append(f"{path.name}:{i + 1}: no coverage for {command}")
            i += 1
            continue
        records[(match.group(1), command)] = (lines[i + 1].strip(), i + 2)
        i += 2
    return records, problems


def defined_tests(source):
    names = set()
    flows = set()
    for cmake in (source / "tests").rglob("CMakeLists.txt"):
        text = cmake.read_text(encoding="utf-8")
        names.update(re.findall(r"add_test\(NAME\s+([A-Za-z0-9_]+)", text))
        for flow_list in re.findall(r"set\(MSI_TEST_FLOWS([^)]*)\)", text):
            flows.update(flow_list.split())
        text_names = re.findall(r"orvane_add_test\(([A-Za-z0-9_]+)", text)
        names.update(text_names)
    names.update("msi_" + flow for flow in flows)
    return names


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    table_path = source / "tests/docs/commands.txt"
    records, problems = read_table(table_path)
    tests = defined_tests(source)
    seen = set()
    preset_lines = {}
    counts = {}
    for doc in DOCUMENTS:
        output = transcript_filter(source, doc)
        for command, mark, block in doc_commands(source, doc):
            if block is None and command in output:
                continue
            key = (doc, command.split("\n")[0] if block is not None else command)
            # (Addresses of a debugger's transcript move with the code; the test that
            # shows them keeps them right.)
            key = (doc, re.sub(r"0x[0-9a-f]{8}\b", "0x<address>", key[1]))
            seen.add(key)
            if key not in records:
                problems.append(f"{doc}: no record in tests/docs/commands.txt for: {key[1]}")
                continue
            coverage, where = records[key]
            kind = coverage.split(" ", 1)[0].rstrip(":")
            counts[kind] = counts.get(kind, 0) + 1
            problem = check(source, tests, doc, command, mark, block, coverage, preset_lines)
            if problem:
                problems.append(f"{doc}: {key[1]}: {problem} (tests/docs/commands.txt:{where})")
    for key, (coverage, where) in records.items():
        if key not in seen:
            problems.append(f"tests/docs/commands.txt:{where - 1}: {key[0]} no longer shows: {key[1]}")
    # The build lines keep the order of the script that builds and tests the presets.
    for (doc, script), presets in preset_lines.items():
        text = (source / script).read_text(encoding="utf-8")
        order = re.search(r"presets=\(([^)]*)\)", text).group(1).split()
        shown = [p for p in presets if p in order]
        if shown != [p for p in order if p in shown]:
            problems.append(f"{doc}: the presets are built in the order {' '.join(presets)},"
                            f" {script} builds them in the order {' '.join(order)}")
    for problem in problems:
        print("FAIL " + problem)
    print(f"{len(seen)} commands of {', '.join(DOCUMENTS)}: " +
          ", ".join(f"{n} {kind}" for kind, n in sorted(counts.items())))
    return 1 if problems else 0


def check(source, tests, doc, command, mark, block, coverage, preset_lines):
    kind, _, rest = coverage.partition(" ")
    if kind in ("exempt:", "text:"):
        return None if rest.strip() else "a reason is needed"
    if kind == "presets":
        script = rest.strip()
        match = re.fullmatch(r"cmake --preset (\S+) +&& cmake --build --preset \1 +&& ctest --preset \1",
                             command)
        if not match:
            return "not a preset's build and test line"
        text = (source / script).read_text(encoding="utf-8")
        order = re.search(r"presets=\(([^)]*)\)", text)
        if not order or match.group(1) not in order.group(1).split():
            return f"{script} does not build and test the preset {match.group(1)}"
        if not re.search(r'cmake --preset "\$preset"', text) or \
           not re.search(r'cmake --build --preset "\$preset"', text) or \
           not re.search(r'ctest --preset "\$preset"', text):
            return f"{script} does not run cmake --preset, cmake --build --preset and ctest --preset"
        preset_lines.setdefault((doc, script), []).append(match.group(1))
        return None
    words = rest.split()
    if len(words) < 2:
        return f"coverage '{coverage}' names no test and file"
    test, file = words[0], words[1].rstrip(":")
    if test not in tests:
        return f"no test {test} is defined in tests/"
    path = source / file
    if not path.is_file():
        return f"{file} does not exist"
    text = path.read_text(encoding="utf-8")
    if kind == "run":
        flat = text.replace("\\", "")
        if mark and re.search(f"(run|produced) by {re.escape(file)}", mark) and \
           re.sub(r"^<!-- | -->$", "", mark).replace("\\", "") in flat:
            return None
        if command in text:
            return None
        return f"{file} neither reads its block (a mark '<!-- ...: run by {file} -->') nor holds it"
    if kind == "contains":
        if block is None:
            return "'contains' is for fenced blocks"
        body = "\n".join(l.rstrip() for l in block).strip("\n")
        for pair in words[2:]:
            old, _, new = pair.partition("=>")
            body = body.replace(old, new)
        if body not in "\n".join(l.rstrip() for l in text.split("\n")):
            return f"{file} does not hold the block as it stands (with {' '.join(words[2:]) or 'nothing'} put in)"
        return None
    if kind == "equivalent":
        if ":" not in rest or not rest.split(":", 1)[1].strip():
            return "say what the test runs instead"
        return None
    return f"unknown coverage '{kind}'"


if __name__ == "__main__":
    sys.exit(main())
