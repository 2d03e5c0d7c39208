#!/usr/bin/env python3
"""A CONNECT proxy on loopback for tests of the provider behind a proxy.

It tunnels only to the names given with --map NAME=PORT, each to 127.0.0.1,
so a test can name the stand-in by a host name that nothing else resolves
(e.g. api.kestrelon.test) and see that the provider really went through the
proxy. With --user USER:PASSWORD it asks for Basic proxy credentials (407
without them). Each tunnel is logged as "CONNECT host:port user=USER status"
to --log; the password is never written. It serves until killed.

Usage: connect_proxy.py --port-file FILE --log FILE --map NAME=PORT... [--user U:P]
"""
import argparse
import base64
import select
import socket
import threading


def pump(a, b):
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [], 60)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return
    finally:
        a.close()
        b.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--user")
    args = parser.parse_args()
    targets = {}
    for m in args.map:
        name, port = m.split("=", 1)
        targets[f"{name.lower()}:{port}"] = int(port)
    want = None
    if args.user:
        want = "Basic " + base64.b64encode(args.user.encode()).decode()
    log_lock = threading.Lock()

    def log(line):
        with log_lock, open(args.log, "a") as f:
            f.write(line + "\n")

    def serve(conn):
        conn.settimeout(30)
        try:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    conn.close()
                    return
                head += chunk
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, target = (lines[0].split(" ") + ["", ""])[:2]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            auth = headers.get("proxy-authorization", "")
            user = "-"
            if auth.startswith("Basic "):
                try:
                    user = base64.b64decode(auth[6:]).decode().split(":", 1)[0]
                except ValueError:
                    user = "?"
            if method != "CONNECT":
                status = "405 Method Not Allowed"
            elif want and auth != want:
                status = "407 Proxy Authentication Required"
            elif target.lower() not in targets:
                status = "403 Forbidden"
            else:
                status = "200 Connection established"
            log(f"{method} {target} user={user} {status.split(' ')[0]}")
            extra = 'Proxy-Authenticate: Basic realm="test"\r\n' if status.startswith("407") else ""
            conn.sendall(f"HTTP/1.1 {status}\r\n{extra}Content-Length: 0\r\n\r\n".encode())
            if not status.startswith("200"):
                conn.close()
                return
            upstream = socket.create_connection(("127.0.0.1", targets[target.lower()]), timeout=10)
            conn.settimeout(None)
            upstream.settimeout(None)
            pump(conn, upstream)
        except OSError:
            conn.close()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    with open(args.port_file, "w") as f:
        f.write(str(server.getsockname()[1]))
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
