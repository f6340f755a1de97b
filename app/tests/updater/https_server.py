# Test HTTPS server on 127.0.0.1 for the updater tests.
# usage: https_server.py ROOT CERT KEY  -> prints the port, then serves ROOT until killed.
# Paths besides plain files:
#   /redirect/P       302 to https://127.0.0.1:PORT/P
#   /redirect-http/P  302 to http://127.0.0.1:PORT/P
#   /truncated/P      announces the full length of P, sends half of it, closes
#   /unsized/P        no Content-Length, close-delimited body
#   /unsized-half/P   like /unsized/, but only half of P
import http.server
import os
import ssl
import sys

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def body_of(self, rel):
        path = os.path.join(root, rel.lstrip("/"))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def redirect(self, scheme, rest):
        self.send_response(302)
        self.send_header("Location", "%s://127.0.0.1:%d/%s" % (scheme, self.server.server_address[1], rest))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        for prefix, scheme in (("/redirect/", "https"), ("/redirect-http/", "http")):
            if self.path.startswith(prefix):
                return self.redirect(scheme, self.path[len(prefix):])
        mode, rel = "plain", self.path
        for prefix in ("/truncated/", "/unsized/", "/unsized-half/"):
            if self.path.startswith(prefix):
                mode, rel = prefix.strip("/"), self.path[len(prefix) - 1:]
        body = self.body_of(rel)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode in ("plain", "truncated"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if mode in ("truncated", "unsized-half"):
            body = body[: len(body) // 2]
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are expected in these tests


server = Server(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
