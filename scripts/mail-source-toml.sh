# Sourced by the scripts that give a stopped service's config.toml a mail
# source on the test environment's Dovecot (IMAP_PORT, IMAP_USER):
# add_mail_source_toml FILE ID NAME SECRET_ENV SUMMARY [LINE...] adds the
# source ID (NAME) reading the user's INBOX with the password in the
# variable SECRET_ENV, summary_enabled SUMMARY (true or false); each LINE
# (TOML) joins its config.
source "$(dirname "${BASH_SOURCE[0]}")/source-toml.sh"
add_mail_source_toml() {
  add_source_toml "$1" "$2" mail "$3" "$5" 'credential_mode = "reference"' 'host = "localhost"' 'mailbox = "INBOX"' \
    "port = $IMAP_PORT" "secret_env = \"$4\"" "username = \"$IMAP_USER\"" "${@:6}"
}
