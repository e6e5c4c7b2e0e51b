# Sourced by the scripts that give a stopped service's config.toml a source:
# add_source_toml FILE ID KIND NAME SUMMARY [LINE...] lists the source ID
# (NAME) of KIND, summary_enabled SUMMARY (true or false); each LINE (TOML)
# joins its config.
add_source_toml() {
  python3 - "$@" <<'PY'
import sys
path, id, kind, name, summary, *lines = sys.argv[1:]
text = open(path, encoding="utf-8").read().replace("sources = []\n", "", 1)
text += '''
[[sources]]
created_at = 1
enabled = true
id = "%s"
kind = "%s"
name = "%s"
sensitivity = "normal"
summary_enabled = %s

[sources.config]
''' % (id, kind, name, summary)
text += "".join(line + "\n" for line in lines)
open(path, "w", encoding="utf-8").write(text)
PY
}
