#!/usr/bin/env python3
"""The Group Policy templates: the ADMX file and its French and English ADML files
are well-formed, every text and presentation that the ADMX names exists in each
language, and the policies write exactly the key and values that the program
reads, in the types that it reads them as.

Usage: policy_templates_test.py <policies folder> <app/main source folder>"""
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    policies, sources = Path(sys.argv[1]), Path(sys.argv[2])
    # What the program reads: the value names shared by both platforms and the
    # registry key of the Windows reader.
    names = dict(re.findall(r'inline constexpr char (kPolicy\w+)\[\] = "([^"]+)";',
                            (sources / "platform_components.h").read_text(encoding="utf-8")))
    key = re.search(r'kMachinePolicyKey\[\] = L"([^"]+)";',
                    (sources / "platform" / "managed_policy_win.h").read_text(encoding="utf-8"))
    check(set(names) == {"kPolicyShopAddress", "kPolicyLockAddress"}, f"the program's value names: {names}")
    check(key is not None, "the program's registry key was not found")
    program_key = key.group(1).replace("\\\\", "\\") if key else None

    try:
        admx = ElementTree.parse(policies / "tillbrio.admx").getroot()
        admls = {lang: ElementTree.parse(policies / lang / "tillbrio.adml").getroot() for lang in ("fr-FR", "en-US")}
    except ElementTree.ParseError as error:
        print(f"FAILED: a template is not well-formed: {error}")
        return 1

    written = {}
    for policy in admx.iterfind(".//p:policies/p:policy", NS):
        name = policy.get("name")
        check(policy.get("class") == "Machine", f"{name} is not a machine policy")
        check(policy.get("key") == program_key, f"{name} writes under {policy.get('key')}, the program reads {program_key}")
        if policy.get("valueName"):
            values = {int(d.get("value")) for d in policy.iterfind("p:enabledValue/p:decimal", NS)}
            values |= {int(d.get("value")) for d in policy.iterfind("p:disabledValue/p:decimal", NS)}
            written[policy.get("valueName")] = ("number", values)
        for text in policy.iterfind("p:elements/p:text", NS):
            written[text.get("valueName")] = ("text", int(text.get("maxLength", "1023")))
    check(written.get(names.get("kPolicyShopAddress")) == ("text", 1023),
          f"the address is not a text of up to 1023 characters: {written}")
    check(written.get(names.get("kPolicyLockAddress")) == ("number", {0, 1}),
          f"the lock is not a number 1 or 0: {written}")
    check(set(written) == set(names.values()), f"the templates write {sorted(written)}, the program reads "
                                               f"{sorted(names.values())}")

    admx_text = (policies / "tillbrio.admx").read_text(encoding="utf-8")
    strings = set(re.findall(r"\$\(string\.(\w+)\)", admx_text))
    presentations = set(re.findall(r"\$\(presentation\.(\w+)\)", admx_text))
    text_ids = {t.get("id") for t in admx.iterfind(".//p:elements/p:text", NS)}
    defined = {}
    for lang, adml in admls.items():
        ids = {s.get("id") for s in adml.iterfind(".//p:stringTable/p:string", NS)}
        shown = {p.get("id") for p in adml.iterfind(".//p:presentationTable/p:presentation", NS)}
        boxes = {b.get("refId") for b in adml.iterfind(".//p:presentationTable//p:textBox", NS)}
        check(strings <= ids, f"{lang} lacks the texts {sorted(strings - ids)}")
        check(presentations <= shown, f"{lang} lacks the presentations {sorted(presentations - shown)}")
        check(boxes == text_ids, f"{lang} shows the boxes {sorted(boxes)} for the texts {sorted(text_ids)}")
        check(all((s.text or "").strip() for s in adml.iterfind(".//p:stringTable/p:string", NS)),
              f"{lang} has an empty text")
        defined[lang] = (ids, shown)
    check(defined["fr-FR"] == defined["en-US"], "the two languages define different texts")

    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print("the policy templates are well-formed and name what the program reads")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
