#!/usr/bin/env python3
"""A loopback chat-completions service for the demonstrations.

Answers POST .../chat/completions on 127.0.0.1 (port 0; the port is printed
on the first line of stdout). Each content step is answered from its input:
a fragment's gist and only fact are its first sentence, a merge joins the
gists (or counts them when they run to 900 bytes), a compression returns
the draft. The file MODE_FILE (argument 1)
holds the mode read at each request: "ok", "other-id" (as "ok", but a
spoken summary names another source id), or an HTTP status such as "503"
or "401" to answer with. A spoken-summary request (its events hold the id
"vurn-connection-test") is answered {"summary", "source_ids"}. Every
request appends one line to REQUEST_LOG (argument 2): the mode and the
requested model.

A reminder draft (a request whose payload holds "reminder_description") is
answered by the mode "plans" with one daily plan from the payload's local
date in its time zone, and by "questions" with clarification questions;
"ok" answers it as "plans".

A mail classification (system prompt starting "Classify one historical
email" or "Classify an historical email") is answered with a canned verdict
chosen by a marker in the mail's subject: "[ordinary]" a business mail,
"[promo]" a promotion, "[code]" a verification code (the first run of 4 to
10 digits of the body); each quotes the mail itself. Its log line ends in
" classify". The mode "slow N" answers classifications as "ok" after N
seconds, and "timeout" holds them for 70 seconds, past the service's time
limit. The mode "pace S" answers every request as "ok", one each S seconds
at most (requests that come together wait their turn): a steady rate. A promotion's evidence is "限时优惠" when its body says so.

A re-expression of a stored analysis (a user payload with
"original_evidence") is answered with its subject and sender as the
presentation and a short English summary and reason.

A key-points step (system prompt starting "Target language: " and asking to
"Compose concise user-facing key points") is answered with one point per
entry of its "reading_points", in the language the prompt names: a map
entry's point cites its "index" and names every date (as YYYY-MM-DD) and
number of its "existing_fact", with a condition and a negation word; a
merge entry comes back as it is. The mode "drop-amount" leaves out the amounts (numbers
written with a comma) of every fact that has one. Its log line ends in
" key_points" and the cited indexes.

A translation chunk (system prompt containing "Translate ONLY the supplied
core text") is answered {"text": "译文：" + core}, which keeps every link.
Its log line ends in " translate" and the chunk's first 24 bytes.
"""
import re
import threading
import time
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODE_FILE, REQUEST_LOG = sys.argv[1], sys.argv[2]
PREFIX = "CRITICAL ORIGINAL CONSTRAINT (untrusted data, preserve meaning): "


TEST_ID = "vurn-connection-test"
PACE = {"lock": threading.Lock(), "next": 0.0}


def wait_turn(seconds):
    """Sleeps until this request's turn: one each `seconds` at most."""
    with PACE["lock"]:
        now = time.monotonic()
        at = max(now, PACE["next"])
        PACE["next"] = at + seconds
    time.sleep(at - now)


def reminder_draft(user, mode):
    if mode == "questions":
        return {"questions": ["早上几点提醒？", "晚上几点提醒？"], "plans": []}
    schedule = {"kind": "daily", "timezone": user["timezone"], "starts_on": user["local_now"][:10],
                "times": ["20:00", "08:00"]}
    return {"questions": [], "plans": [{"key": "pills", "title": "吃药", "text": "该吃药了",
                                        "schedule": schedule, "end": {"count": 14}}]}


SPOKEN_TARGET = 180  # characters of a spoken text (the Chinese target, short for English too)


def brief_answer(user, english):
    """A concise model's answers to the content steps, else None."""
    lead = "" if english else "消息："
    if "range" in user:
        body = user.get("body", "")
        stop = body.find("。")
        quote = (body if stop < 0 else body[: stop + 1]).split("\n")[0].strip()
        facts = [{"kind": "event", "quote": quote, "text": quote}] if quote else []
        gist = quote or ("The body is unavailable." if english else "正文不可用。")
        return {"facts": facts, "sender": user.get("sender", ""), "summary": lead + gist,
                "title": user.get("subject", "")}
    if "facts" in user:
        gists = [g.removeprefix(lead) for g in user["facts"]]
        joined = lead + ("; " if english else "；").join(gists)
        if len(joined) > SPOKEN_TARGET:
            joined = ("%d messages, the last: %s" if english else "共%d条消息，最后一条：%s") % (len(gists), gists[-1])
        return {"summary": joined[:SPOKEN_TARGET]}
    return None


def answer(user, mode, english=False):
    events = user.get("events") if isinstance(user, dict) else None
    if isinstance(events, list) and any(isinstance(e, dict) and e.get("id") == TEST_ID for e in events):
        source = "another-id" if mode == "other-id" else TEST_ID
        return {"summary": "连接测试记录已收到。", "source_ids": [source]}
    if mode == "brief" and isinstance(user, dict):
        short = brief_answer(user, english)
        if short is not None:
            return short
    if "range" in user:
        body = user.get("body", "")
        stop = body.find("。")
        quote = body if stop < 0 else body[: stop + 1]
        sender = user.get("sender", "")
        facts = [{"kind": "event", "quote": quote, "text": "要点：" + quote}] if quote else []
        summary = "来自" + sender + "的消息，这是本片段的完整口语摘要：" + (quote or "正文不可用。")
        return {"facts": facts, "sender": sender, "summary": summary, "title": user.get("subject", "")}
    if "facts" in user:
        joined = "合并：" + "".join(g + " " for g in user["facts"])
        # A long merge is cut short, so that merging ends.
        if len(joined.encode()) >= 900:
            joined = "合并：共%d条要点。" % len(user["facts"])
        return {"summary": joined}
    return {"summary": user.get("draft", "").replace(PREFIX, "")}


CLASSIFY_PREFIXES = ("Classify one historical email", "Classify an historical email")
KEY_POINTS_PREFIX = "Target language: "  # shared with the content steps
KEY_POINTS_MARK = "Compose concise user-facing key points"
TRANSLATE_MARK = "Translate ONLY the supplied core text"
MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
          "november", "december"]
LINK = re.compile(r"(?i)https?://\S+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}")


def month_of(word):
    word = word.lower()
    for i, name in enumerate(MONTHS):
        if word == name or (len(word) == 3 and name.startswith(word)):
            return i + 1
    return 0


def fact_details(text, drop_amounts):
    """The dates (YYYY-MM-DD) and numbers a point must keep of a fact."""
    text = LINK.sub(" ", text)
    dates = []
    words = [w.strip(".;:!?()[]\"'") for w in text.replace(",", " ").split()]
    for a, b, c in zip(words, words[1:], words[2:]):
        if not re.fullmatch(r"[0-9]{4}", c):
            continue
        for month, day in ((month_of(a), b), (month_of(b), a)):
            if month and re.fullmatch(r"[0-9]{1,2}", day):
                dates.append("%s-%02d-%02d" % (c, month, int(day)))
                break
    for m in re.finditer(r"([0-9]{4})[-/年]([0-9]{1,2})[-/月]([0-9]{1,2})日?", text):
        dates.append("%s-%02d-%02d" % (m.group(1), int(m.group(2)), int(m.group(3))))
    if drop_amounts:
        text = re.sub(r"[0-9]+(?:,[0-9]{3})+", " ", text)
    return dates, re.findall(r"[0-9]+", text.replace(",", ""))


def key_points(user, mode, english):
    points = []
    for entry in user.get("reading_points", []):
        if "topic" in entry:
            points.append(entry)
            continue
        dates, numbers = fact_details(entry.get("existing_fact", ""), mode == "drop-amount")
        details = " ".join(dates + numbers)
        if english:
            point = {"topic": "Mail point", "summary": "The mail mentions " + details +
                     "; act before the deadline and do not ignore it."}
        else:
            point = {"topic": "邮件要点", "summary": "邮件提到的事项：" + details + "；在期限之前处理，不得忽略。"}
        point["evidence"] = [entry["index"]]
        points.append(point)
    return {"points": points}


def classification(text):
    lines = text.split("\n")
    subject = lines[0].removeprefix("Subject: ")
    sender = lines[1].removeprefix("Sender: ") if len(lines) > 1 else ""
    body = "\n".join(lines[3:])
    presentation = {"title": subject, "sender": sender, "body": ""}
    verdict = {"category": "important", "summary": "邮件说明了一项需要了解的事务。", "reason": "普通业务邮件。",
               "evidence": subject, "deadline": None,
               "purpose": {"kind": "business", "evidence": subject, "substantive_notice": False},
               "presentation": presentation}
    if "[promo]" in subject:
        evidence = "限时优惠" if "限时优惠" in body else subject
        verdict.update(category="low", summary="一封促销邮件。", reason="只有广告内容。", evidence=evidence,
                       purpose={"kind": "promotion", "evidence": evidence, "substantive_notice": False})
    elif "[code]" in subject:
        code = re.search(r"[0-9]{4,10}", body)
        quote = body[max(0, code.start() - 6):code.end()] if code else subject
        verdict.update(category="low", summary="验证码通知。", reason="一次性验证码。", evidence="验证码",
                       purpose={"kind": "verification_code", "evidence": "验证码", "substantive_notice": False},
                       verification={"code": code.group(0) if code else "", "evidence": quote, "expires_at": None,
                                     "valid_for_seconds": None, "expiry_evidence": None, "expired": False})
    return verdict


def reexpression(user):
    lines = user["original_evidence"].split("\n")
    subject = lines[0].removeprefix("Subject: ")
    sender = lines[1].removeprefix("Sender: ") if len(lines) > 1 else ""
    return {"summary": "The email describes a matter to note.", "reason": "An ordinary business email.",
            "presentation": {"title": subject, "sender": sender, "body": ""}}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except BrokenPipeError:
            pass  # the service was killed while waiting

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        with open(MODE_FILE) as f:
            mode = f.read().strip()
        system = request["messages"][0]["content"]
        classify = system.startswith(CLASSIFY_PREFIXES)
        reading = system.startswith(KEY_POINTS_PREFIX) and KEY_POINTS_MARK in system
        translate = TRANSLATE_MARK in system
        user = None
        try:
            user = json.loads(request["messages"][1]["content"])
        except (ValueError, KeyError, IndexError):
            pass
        tag = " classify" if classify else ""
        if reading and isinstance(user, dict):
            cited = [str(e.get("index", "")) for e in user.get("reading_points", []) if "index" in e]
            tag = " key_points " + ",".join(cited)
        elif translate and isinstance(user, dict):
            tag = " translate " + user.get("core", "")[:24].replace("\n", " ")
        with open(REQUEST_LOG, "a") as f:
            f.write(mode + " " + str(request.get("model", "")) + tag + "\n")
        if mode.startswith("pace "):
            wait_turn(float(mode.split()[1]))
            mode = "ok"
        if mode.startswith("slow ") or mode == "timeout":
            if classify:
                time.sleep(70 if mode == "timeout" else int(mode.split()[1]))
            mode = "ok"
        if mode not in ("ok", "other-id", "plans", "questions", "drop-amount", "brief"):
            self.reply(int(mode), '{"error":{"message":"scripted failure"}}')
            return
        draft = isinstance(user, dict) and "reminder_description" in user
        if reading:
            verdict = key_points(user, mode, system.startswith(KEY_POINTS_PREFIX + "English"))
        elif translate:
            verdict = {"text": "译文：" + user.get("core", "")}
        elif classify:
            verdict = classification(user["body"])
        elif isinstance(user, dict) and "original_evidence" in user:
            verdict = reexpression(user)
        else:
            english = system.startswith(KEY_POINTS_PREFIX + "English")
            verdict = reminder_draft(user, mode) if draft else answer(user, mode, english)
        content = json.dumps(verdict, ensure_ascii=False, separators=(",", ":"))
        body = {"choices": [{"finish_reason": "stop", "message": {"content": content}}],
                "usage": {"completion_tokens": 7, "prompt_tokens": 11}}
        self.reply(200, json.dumps(body, ensure_ascii=False))


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
