#!/usr/bin/env python3
"""Reads the JUnit file of one CTest run and tells what ran, failed and skipped.

    ctest_summary.py <tier> <junit file>

CTest counts a skipped test among the passed ones in its own summary; here a
skipped test is neither. Prints one line per skipped test with its reason (the
message of a GoogleTest skip, or else the last line that the test printed), then
a last line "COUNTS <passed> <failed> <skipped> <skipped for something missing>"
for scripts/test. A test that skips on purpose says so: its reason starts with
"by design:". Every other skip is taken as one for something that the test
needs and did not find (a program, root, a service). Exits 2 when the file
cannot be read.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

BY_DESIGN = "by design:"


def skip_reason(output):
    lines = output.splitlines()
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if re.search(r": Skipped$", line):
            message = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following.strip())
            text = " ".join(part for part in message if part)
            if text:
                return text
    for line in reversed(lines):
        if line.strip() and not line.startswith("[  SKIPPED ]"):
            return line.strip()
    return "no reason given"


def main():
    tier, path = sys.argv[1], sys.argv[2]
    try:
        suite = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print("%s: %s" % (tier, error))
        return 2
    passed = failed = skipped = missing = 0
    for case in suite.iter("testcase"):
        status = case.get("status")
        if status == "run":
            passed += 1
        elif status == "disabled":
            skipped += 1
            print("%s: skipped %s (disabled in the build)" % (tier, case.get("name")))
        elif status == "notrun" and (case.find("skipped") is not None and
                                     case.find("skipped").get("message", "").startswith("SKIP_")):
            skipped += 1
            reason = skip_reason(case.findtext("system-out") or "")
            if reason.lower().startswith(BY_DESIGN):
                print("%s: skipped %s (%s)" % (tier, case.get("name"), reason))
            else:
                missing += 1
                print("%s: skipped %s, something it needs is missing (%s)" % (tier, case.get("name"), reason))
        else:
            # Failed, timed out, or not run (a missing program, a failed fixture).
            failed += 1
    print("COUNTS %d %d %d %d" % (passed, failed, skipped, missing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
