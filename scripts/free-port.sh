# Sourced by the demonstrations: free_port prints a loopback TCP port that was
# free a moment ago, for a service that must not take the default port of
# another service on this machine. It lies below the kernel's ephemeral range,
# which the local ends of connections and every bind to port 0 draw from, so
# that nothing else takes it before its service binds it (port 0's own pick
# when no port there is free).
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
tries = random.sample(range(20000, low), min(64, low - 20000)) if low > 20000 else []
for port in tries + [0]:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(s.getsockname()[1])
        break
PY
}
