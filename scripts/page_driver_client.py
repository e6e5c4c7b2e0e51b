"""The desktop page driver as the demonstrations drive it: a request is one
JSON line on its standard input, answered by the line of its id on its
standard output (the window's own log lines are skipped); a check prints
PASS or FAIL and is counted."""
import json


class PageDriver:
    def __init__(self, proc):
        self.proc = proc
        self.next_id = 0
        self.failures = 0

    def check(self, name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
        self.failures += 0 if ok else 1

    def ask(self, request):
        self.next_id += 1
        request["id"] = self.next_id
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                return {"error": "driver ended"}
            try:
                answer = json.loads(line)
            except ValueError:
                continue  # the window's own log lines
            if isinstance(answer, dict) and answer.get("id") == self.next_id:
                return answer
