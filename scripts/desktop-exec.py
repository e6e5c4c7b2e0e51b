#!/usr/bin/python3
# The command a desktop runs for a desktop entry, read as desktops read its
# Exec key: the key of the group "Desktop Entry"
# (localised keys and other groups skipped), its string escapes undone, then
# split into arguments, each plain or in double quotes with "\" before
# '"', '`', '$' and '\'. A field code other than "%%" is refused: it would
# make the command depend on what the entry is opened with.
#
#   desktop-exec.py ENTRY
#
# Prints the arguments, each followed by a NUL byte; exits 1 with the
# reason on standard error for an entry whose Exec cannot be read.
import sys

STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
QUOTED_ESCAPES = '"`$\\'


def exec_value(path):
    group, found = None, None
    with open(path, encoding="utf-8") as entry:
        for line in entry.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and line.split("=", 1)[0].rstrip() == "Exec":
                if found is not None:
                    raise ValueError("Exec given twice")
                found = line.split("=", 1)[1].lstrip()
    if found is None:
        raise ValueError("no Exec in the group Desktop Entry")
    out, i = [], 0
    while i < len(found):
        if found[i] == "\\":
            if i + 1 == len(found) or found[i + 1] not in STRING_ESCAPES:
                raise ValueError("invalid string escape")
            out.append(STRING_ESCAPES[found[i + 1]])
            i += 2
        else:
            out.append(found[i])
            i += 1
    return "".join(out)


def arguments(text):
    args, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        arg = ""
        if text[i] == '"':
            i += 1
            while True:
                if i == len(text):
                    raise ValueError("unclosed quote")
                c = text[i]
                i += 1
                if c == '"':
                    break
                if c == "\\":
                    if i == len(text) or text[i] not in QUOTED_ESCAPES:
                        raise ValueError("invalid escape in a quoted argument")
                    c = text[i]
                    i += 1
                arg += c
            if i < len(text) and text[i] != " ":
                raise ValueError("a quoted argument runs into the next")
        else:
            while i < len(text) and text[i] != " ":
                if text[i] in QUOTED_ESCAPES or text[i] in "'\t\n<>~|&;*?#()":
                    raise ValueError("a reserved character outside quotes")
                arg += text[i]
                i += 1
        if "%" in arg.replace("%%", ""):
            raise ValueError("a field code")
        args.append(arg.replace("%%", "%"))
    if not args:
        raise ValueError("an empty Exec")
    return args


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: desktop-exec.py ENTRY")
    try:
        args = arguments(exec_value(sys.argv[1]))
    except (OSError, ValueError) as error:
        sys.exit(f"desktop-exec.py: {sys.argv[1]}: {error}")
    sys.stdout.write("".join(arg + "\0" for arg in args))


if __name__ == "__main__":
    main()
