# Sourced by the scripts that give a stopped service's config.toml a mail
# source on the test environment's Dovecot (IMAP_PORT, IMAP_USER):
# add_mail_source_toml FILE ID NAME SECRET_ENV SUMMARY [LINE...] adds the
# source ID (NAME) reading the user's INBOX with the password in the
# variable SECRET_ENV, summary_enabled SUMMARY (true or false); each LINE
# (TOML) joins its config.
add_mail_source_toml() {
  python3 - "$1" "$IMAP_PORT" "$IMAP_USER" "${@:2}" <<'PY'
import sys
path, imap_port, user, id, name, secret_env, summary, *lines = sys.argv[1:]
text = open(path, encoding="utf-8").read().replace("sources = []\n", "", 1)
text += '''
[[sources]]
created_at = 1
enabled = true
id = "%s"
kind = "mail"
name = "%s"
sensitivity = "normal"
summary_enabled = %s

[sources.config]
credential_mode = "reference"
host = "localhost"
mailbox = "INBOX"
port = %s
secret_env = "%s"
username = "%s"
''' % (id, name, summary, imap_port, secret_env, user)
text += "".join(line + "\n" for line in lines)
open(path, "w", encoding="utf-8").write(text)
PY
}
