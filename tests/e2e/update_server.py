"""A small HTTPS server on a free loopback port for the updater's tests.

    python3 update_server.py ROOT

makes a throwaway certificate authority and a certificate for 127.0.0.1 with the
openssl tool (ROOT/ca.pem is the authority the program is told to trust), then
serves the routes of ROOT/routes.json, read again on every request:

    {"/downloads/latest.json": {"file": "manifest.json"},
     "/pkg": {"file": "package.bin", "length": false},   # no Content-Length
     "/gone": {"status": 404},
     "/moved": {"redirect": "http://127.0.0.1:1/pkg"},
     "/big": {"file": "package.bin", "announce": 700000000},  # a Content-Length of its own
     "/slow": {"file": "package.bin", "after": 4096, "hold": "release"}}
                                 # sends 4096 bytes, then waits until ROOT/release exists

Paths not listed answer 404. Every request's path is appended to ROOT/requests.log;
the port goes to ROOT/port and the process id to ROOT/pid once it serves.
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import time

ROOT = sys.argv[1] if __name__ == "__main__" else None


def make_certificates(root):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=root, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=QUARN test authority")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(root, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: the connection ends with the body, so a body needs no Content-Length.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write(self.path + "\n")
        try:
            with open(os.path.join(ROOT, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.end_headers()
            return
        status = route.get("status", 200)
        if status != 200:
            self.send_error(status)
            return
        with open(os.path.join(ROOT, route["file"]), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "announce" in route:
            self.send_header("Content-Length", str(route["announce"]))
        elif route.get("length", True):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        after = route.get("after", len(body))
        try:
            self.wfile.write(body[:after])
            self.wfile.flush()
            if "hold" in route:
                release = os.path.join(ROOT, route["hold"])
                deadline = time.monotonic() + 120
                while not os.path.exists(release) and time.monotonic() < deadline:
                    time.sleep(0.05)
            self.wfile.write(body[after:])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    make_certificates(ROOT)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(ROOT, "server.pem"), os.path.join(ROOT, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    for name, value in [("pid", os.getpid()), ("port", server.server_address[1])]:
        with open(os.path.join(ROOT, name + ".part"), "w") as f:
            f.write(str(value))
        os.rename(os.path.join(ROOT, name + ".part"), os.path.join(ROOT, name))
    server.serve_forever()


if __name__ == "__main__":
    main()
