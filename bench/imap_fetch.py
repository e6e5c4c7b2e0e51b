#!/usr/bin/env python3
"""The anchor of the IMAP fetch benchmark: the same EXAMINE and UID FETCH
commands as the client, sent by Python's imaplib over one TLS session.

  imap_fetch.py serve PORT USER RAWLOG_IN
      Reads the client's commands from the rawlog of one of its sessions
      (RAWLOG_IN, a Dovecot "*.in" file). Then, for each line "run" on
      standard input: one session (connect, TLS, LOGIN, the commands,
      LOGOUT), answered with "ok MAILS FETCHES LITERAL_BYTES SECONDS"; for
      each line "bulk": the same with the client's EXAMINE and one
      "UID FETCH 1:* (BODY.PEEK[])" in place of its fetches; for each line
      "pipe": the client's commands again, its fetches sent with no wait
      between them (32 at a time, at most 128 unanswered, so that neither
      side's socket fills): the server's own pace for those commands.
      The password is IMAP_PASSWORD, the CA file IMAP_CA_FILE.
  imap_fetch.py sessions RAWLOG_DIR
      One line per session the server logged, in time order:
      "FILE COMMANDS DIGEST LITERAL_BYTES", where COMMANDS and DIGEST are the
      count and SHA-256 of its EXAMINE and UID FETCH commands without their
      tags, each mail's in the order sent (the client has several mails'
      commands out at once, so how they mix may differ between sessions),
      and LITERAL_BYTES the size of every literal the server sent.

Python's standard library only.
"""
import hashlib
import imaplib
import os
import re
import ssl
import sys
import time

LITERAL = re.compile(rb"\{(\d+)\}\r?$")


def rawlog_lines(path):
    """The lines of a rawlog file without the timestamp before each one."""
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            line = line.rstrip(b"\r")
            if not line:
                continue
            stamp, _, rest = line.partition(b" ")
            yield rest if stamp[:1].isdigit() else line


def commands_of(path):
    """The EXAMINE and UID FETCH commands of a session, without tags."""
    out = []
    for line in rawlog_lines(path):
        _, _, command = line.partition(b" ")
        upper = command.upper()
        if upper.startswith(b"EXAMINE ") or upper.startswith(b"UID FETCH "):
            out.append(command.decode("utf-8"))
    return out


def uid_of(command):
    """The UID a UID FETCH command asks for; 0 for any other command."""
    words = command.split(" ")
    if len(words) > 2 and words[0].upper() == "UID" and words[2].isdigit():
        return int(words[2])
    return 0


def literal_bytes_of(path):
    """The size of every literal announced in a server rawlog."""
    total = 0
    with open(path, "rb") as f:
        data = f.read()
    for match in re.finditer(rb"\{(\d+)\}\r\n", data):
        total += int(match.group(1))
    return total


def sessions(rawlog_dir):
    names = sorted(n for n in os.listdir(rawlog_dir) if n.endswith(".in"))
    for name in names:
        path = os.path.join(rawlog_dir, name)
        commands = commands_of(path)
        by_mail = sorted(commands, key=uid_of)
        digest = hashlib.sha256("\n".join(by_mail).encode("utf-8")).hexdigest()
        out = path[:-3] + ".out"
        literal = literal_bytes_of(out) if os.path.exists(out) else 0
        print(name, len(commands), digest, literal)


def run_session(port, user, password, context, commands):
    """One session; (mails, fetches, literal bytes)."""
    uids, fetches, literal = set(), 0, 0
    imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=context)
    try:
        imap.login(user, password)
        for command in commands:
            if command.upper().startswith("EXAMINE "):
                typ, _ = imap.select(command[len("EXAMINE "):], readonly=True)
                if typ != "OK":
                    raise RuntimeError("EXAMINE answered " + typ)
                continue
            # "UID FETCH <uid> <items>"
            _, _, uid, items = command.split(" ", 3)
            typ, data = imap.uid("FETCH", uid, items)
            if typ != "OK":
                raise RuntimeError("UID FETCH answered " + typ)
            fetches += 1
            answered = False
            for part in data:
                if isinstance(part, tuple):
                    literal += len(part[1])
                    answered = True
                elif part:
                    answered = True
            if answered and uid != "1:*":
                uids.add(uid)
            elif answered:
                uids.update(range(sum(1 for part in data if isinstance(part, tuple))))
    finally:
        imap.logout()
    return len(uids), fetches, literal


UID_OF_FETCH = re.compile(rb"^\* \d+ FETCH \(.*?\bUID (\d+)", re.IGNORECASE)


def pipe_session(port, user, password, context, commands):
    """One session whose fetches go out without waiting for each answer;
    (mails, fetches, literal bytes)."""
    uids, fetches, literal = set(), 0, 0
    imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=context)
    try:
        imap.login(user, password)
        typ, _ = imap.select(commands[0][len("EXAMINE "):], readonly=True)
        if typ != "OK":
            raise RuntimeError("EXAMINE answered " + typ)
        fetch = [c.encode("utf-8") for c in commands[1:]]
        sent, chunk = 0, 32
        while fetches < len(fetch):
            if sent < len(fetch) and sent - fetches < 4 * chunk:
                batch = fetch[sent:sent + chunk]
                imap.sock.sendall(b"".join(b"p%d %s\r\n" % (sent + i, c) for i, c in enumerate(batch)))
                sent += len(batch)
            first = line = imap.file.readline()
            while line:
                size = LITERAL.search(line.rstrip(b"\n"))
                if not size:
                    break
                literal += len(imap.file.read(int(size.group(1))))
                line = imap.file.readline()
            if not line:
                raise RuntimeError("the server closed the connection")
            if first.startswith(b"p"):
                if b" OK " not in first:
                    raise RuntimeError("UID FETCH answered " + first.decode("utf-8", "replace"))
                fetches += 1
            elif uid := UID_OF_FETCH.match(first):
                uids.add(uid.group(1))
    finally:
        imap.logout()
    return len(uids), fetches, literal


def serve(port, user, rawlog_in):
    commands = commands_of(rawlog_in)
    if not commands or not commands[0].upper().startswith("EXAMINE "):
        sys.exit("no EXAMINE in " + rawlog_in)
    password = os.environ["IMAP_PASSWORD"]
    context = ssl.create_default_context(cafile=os.environ["IMAP_CA_FILE"])
    bulk = [commands[0], "UID FETCH 1:* (BODY.PEEK[])"]
    for line in sys.stdin:
        kind = line.strip()
        if kind not in ("run", "bulk", "pipe"):
            break
        start = time.perf_counter()
        if kind == "pipe":
            mails, fetches, literal = pipe_session(port, user, password, context, commands)
        else:
            mails, fetches, literal = run_session(port, user, password, context,
                                                  commands if kind == "run" else bulk)
        took = time.perf_counter() - start
        print("ok", mails, fetches, literal, "%.6f" % took, flush=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 3 and sys.argv[1] == "sessions":
        sessions(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
