#!/usr/bin/python3
"""Fails on a narrow string literal holding a byte of 0x80 or above outside a UTF-8 reader.

juce::String (const char*) reads every byte as one character, so "\\xe2\\x86\\x91" becomes three
Latin-1 letters instead of one arrow. A non-ASCII text in a plain "..." literal is accepted only
as the argument of juce::String::fromUTF8 or juce::CharPointer_UTF8 (directly, or as a branch of
a ?: inside that argument). Everywhere else the text is a code point (juce::String::charToString
(0x2191)) or, for byte data that never reaches a juce::String, a literal of another form: with the
sv or s suffix, or std::string_view (text, size) with an explicit size.
Usage: check_utf8_literals.py <file or folder>...   (exit 1 and one line per finding)
       check_utf8_literals.py --self-test            (the rule against a table of snippets)
"""
import os
import re
import sys

READERS = ("fromUTF8", "CharPointer_UTF8")
# Callees whose literal argument is raw bytes by construction (a size is passed with it).
BYTE_SINKS = ("string_view", "MemoryBlock")
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".mm")


def literal_bytes_high(body):
    """True when the literal's body holds a raw byte >= 0x80 or an escape for one."""
    i = 0
    while i < len(body):
        c = body[i]
        if ord(c) >= 0x80:
            return True
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
                if m and int(m.group(0), 16) >= 0x80:
                    return True
                i += 2 + (len(m.group(0)) if m else 0)
                continue
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            if m:
                if int(m.group(0), 8) >= 0x80:
                    return True
                i += 1 + len(m.group(0))
                continue
            i += 2
            continue
        i += 1
    return False


def scan(text):
    """Yields (line, literal) of every literal that breaks the rule."""
    i, n = 0, len(text)
    # Stack of the names that opened each unclosed parenthesis.
    opened = []
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'":
            # A character literal (a digit separator such as 1'000 is skipped the same way).
            if i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_") and not re.search(r"(u8|u|U|L)$", text[max(0, i - 2):i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == "(":
            m = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*$", text[max(0, i - 200):i])
            opened.append(m.group(1) if m else "")
            i += 1
            continue
        if c == ")":
            if opened:
                opened.pop()
            i += 1
            continue
        if c == '"':
            prefix = re.search(r"(u8|u|U|L)?(R)?$", text[max(0, i - 3):i])
            encoding, raw = (prefix.group(1), prefix.group(2)) if prefix else (None, None)
            if raw:
                m = re.match(r'"([^()\\ ]{0,16})\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i) if m else -1
                body = text[i + 2 + len(m.group(1)) if m else i + 1:end if end >= 0 else n]
                stop = (end + len(m.group(1)) + 2) if end >= 0 else n
                escapes = False
            else:
                j = i + 1
                while j < n and text[j] != '"' and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                body, stop, escapes = text[i + 1:j], j + 1, True
            suffix = re.match(r"[A-Za-z_][A-Za-z0-9_]*", text[stop:])
            high = (any(ord(ch) >= 0x80 for ch in body) if not escapes else literal_bytes_high(body))
            if high and not encoding and not suffix:
                callee = opened[-1] if opened else ""
                if callee not in READERS and callee not in BYTE_SINKS:
                    yield text.count("\n", 0, i) + 1, text[i:stop]
            i = stop
            continue
        i += 1


def files_under(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                for name in sorted(names):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(folder, name)
        else:
            yield path


# (snippet, number of findings): the rule itself, so the check is seen to fail on the mistake.
SELF_TEST = [
    ('const char* const arrow = "\\xe2\\x86\\x91"; button.setButtonText (arrow);', 1),
    ('button.setButtonText ("\\xe2\\x86\\x91");', 1),
    ('button.setButtonText ("\u2191");', 1),
    ('label.setText ("caf\\303\\251", juce::dontSendNotification);', 1),
    ('juce::TextButton b (flag ? "" : "\\xe2\\x96\\xa6");', 1),
    ('button.setButtonText (juce::String::fromUTF8 ("\\xe2\\x86\\x91"));', 0),
    ('button.setButtonText (juce::String::fromUTF8 (kept ? "\\xe2\\x97\\x88" : "\\xe2\\x97\\x87"));', 0),
    ('const juce::String dot (juce::CharPointer_UTF8 ("\\xc2\\xb7"));', 0),
    ('button.setButtonText (juce::String::charToString (0x2191));', 0),
    ('const auto bytes = "\\xff\\xfb"sv; std::string_view ("\\xc3\\xa9", 2);', 0),
    ('// a comment may say "\u2191" or "\\xe2"\nconst char c = \'\\xe2\'; int n = 1\'000;', 0),
    ('auto t = u8"\u2191"; auto r = R"(\\xe2)";', 0),
    ('label.setText ("plain ASCII \\x41\\x7f \\101", juce::dontSendNotification);', 0),
]


def self_test():
    bad = 0
    for snippet, expected in SELF_TEST:
        found = len(list(scan(snippet)))
        if found != expected:
            print(f"rule broken: {found} findings instead of {expected} in: {snippet}")
            bad += 1
    print(f"{len(SELF_TEST) - bad} of {len(SELF_TEST)} snippets judged as expected")
    return 1 if bad else 0


def main(paths):
    found = 0
    for path in files_under(paths):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        for line, literal in scan(text):
            print(f"{path}:{line}: non-ASCII text outside fromUTF8 / CharPointer_UTF8: {literal}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1:]) if len(sys.argv) > 1 else 2)
