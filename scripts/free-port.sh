# Sourced by the demonstrations: free_port prints a loopback TCP port that was
# free a moment ago, for a service that must not take the default port of
# another service on this machine.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
