# Sourced by the demonstrations that change the data directory $D of a
# stopped service: edit_config runs a Python script on config.toml's `text`,
# sql runs statements on the database and query reads one value from it.
edit_config() {  # edit_config PYTHON: runs the script on `text`, the text of config.toml
  python3 - "$D/config.toml" "$1" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
exec(sys.argv[2])
open(path, "w", encoding="utf-8").write(text)
PY
}
sql() {  # sql STATEMENT...: runs them on the stopped service's database
  python3 - "$D/vurn.sqlite" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for statement in sys.argv[2:]:
    db.execute(statement)
db.commit()
PY
}
query() {  # query SQL: the first column of the first row, read-only
  python3 - "$D/vurn.sqlite" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute(sys.argv[2]).fetchone()
print("" if row is None or row[0] is None else row[0])
PY
}
