#!/usr/bin/env python3
"""A local HTTP server for the relay, search and page-fetch tests, on 127.0.0.1 only.

Listens on two ephemeral ports (the second one for cross-origin redirects) and prints
"PORTS <a> <b>" once ready. It ends by itself when its standard input closes or after its
lifetime (first argument, seconds), whichever comes first; every handler is bounded in time."""
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME = float(sys.argv[1]) if len(sys.argv) > 1 else 120.0
release = threading.Event()
recorded = {}
recorded_lock = threading.Lock()
search_bodies = []

PAGES = {
    'mixed': b'<html><head><title>T</title><STYLE>p{color:red}</STYLE>'
             b'<Script type="x">var a = "<b>";\nalert(1)</SCRIPT></head>'
             b'<body><!-- note --><p>Hello&nbsp;<b>world</b></p>\n\t<p>caf&eacute; &amp; &#x263A; &#128512;'
             b' &lt;i&gt; &notit; &#0; &#x110000; &#150;</p></body></html>',
    'nbsp': b'a&nbsp;&amp;&nbsp;b',
    'unclosed': b'before<script>var x = 1; after',
    'markup': b'<div><span></span><br/></div>',
    'unicode-space': '<p>x\u3000\u2028y\u00a0z</p>'.encode('utf-8'),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def body_in(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n else b''

    def send(self, status, body=b'', content_type='text/plain; charset=utf-8', extra=()):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def chunk(self, data):
        self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
        self.wfile.flush()

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        body = self.body_in()
        q = lambda k, d=None: query.get(k, [d])[0]
        if path == '/ok':
            return self.send(200, b'hello')
        if path == '/echo':
            out = {'method': self.command, 'body': body.decode('utf-8', 'replace'),
                   'headers': [[k, v] for k, v in self.headers.items()]}
            return self.send(200, json.dumps(out).encode(), 'application/json')
        if path.startswith('/r/'):
            n = int(path[3:])
            if n == 0:
                return self.send(200, b'done')
            return self.send(302, b'', extra=[('Location', '/r/%d' % (n - 1))])
        if path == '/to':
            return self.send(int(q('code', '302')), b'moved', extra=[('Location', q('u'))])
        if path == '/record':
            with recorded_lock:
                recorded['last'] = {'method': self.command, 'body': body.decode('utf-8', 'replace'),
                                    'headers': {k.lower(): v for k, v in self.headers.items()}}
            return self.send(200, b'recorded')
        if path == '/recorded':
            with recorded_lock:
                out = recorded.pop('last', None)
            return self.send(200, json.dumps(out).encode(), 'application/json')
        if path.startswith('/status/'):
            code = int(path[len('/status/'):])
            return self.send(code, ('status %d' % code).encode())
        if path == '/slow':
            time.sleep(min(float(q('ms', '1000')) / 1000, 20))
            return self.send(200, b'slow')
        if path == '/slow-body':
            self.send_response(200)
            self.send_header('Content-Length', '10')
            self.end_headers()
            self.wfile.write(b'12345')
            self.wfile.flush()
            time.sleep(min(float(q('ms', '3000')) / 1000, 20))
            return
        if path == '/latin1':
            return self.send(200, 'café ñ'.encode('latin-1'), 'text/plain; charset=latin1')
        if path == '/bytes':
            return self.send(200, bytes.fromhex(q('hex', '')), q('type', 'text/plain'))
        if path == '/big':
            size = int(float(q('mb', '1')) * 1024 * 1024)
            self.send_response(200)
            self.send_header('Content-Type', q('type', 'text/plain'))
            self.send_header('Content-Length', str(size))
            self.end_headers()
            block = b'x' * 65536
            left = size
            try:
                while left > 0:
                    n = min(left, len(block))
                    self.wfile.write(block[:n])
                    left -= n
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == '/stream':
            # "data: ", then the first byte of a two-byte character; the rest only once the test
            # has seen the first message and called /release.
            release.clear()
            self.send_response(200)
            self.send_header('Content-Type', 'text/event-stream')
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            self.chunk(b'data: \xc3')
            release.wait(10)
            self.chunk(b'\xa4\n\n')
            self.wfile.write(b'0\r\n\r\n')
            return
        if path == '/release':
            release.set()
            return self.send(200, b'released')
        if path == '/stream-cut':
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            self.chunk(b'first ')
            self.chunk(b'\xe2\x82')  # half a character, then the connection goes
            self.close_connection = True
            return
        if path == '/stream-slow':
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(int(q('n', '20'))):
                self.chunk(b'tick ')
                time.sleep(0.2)
            self.wfile.write(b'0\r\n\r\n')
            return
        if path == '/chunks':
            size, each = int(q('total', '1048576')), int(q('each', '16384'))
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            block = b'y' * each
            left = size
            try:
                while left > 0:
                    n = min(left, each)
                    self.wfile.write(b'%x\r\n%s\r\n' % (n, block[:n]))
                    left -= n
                self.wfile.write(b'0\r\n\r\n')
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path.startswith('/page/'):
            name = path[len('/page/'):]
            if name == 'big':
                unit = b'<p>para&amp;graph <b>bold</b> text</p>\n'
                page = unit * (int(float(q('mb', '9')) * 1024 * 1024) // len(unit))
                return self.send(200, page, 'text/html; charset=utf-8')
            if name == 'scripts':
                page = b'<script' * (int(float(q('mb', '1')) * 1024 * 1024) // 7)
                return self.send(200, page, 'text/html')
            if name in PAGES:
                return self.send(200, PAGES[name], 'text/html; charset=utf-8')
            return self.send(404, b'<h1>missing</h1>', 'text/html')
        if path.startswith('/reader/'):
            target = self.path[len('/reader/'):]
            if 'missing-reader' in target:
                return self.send(404, b'no reader')
            out = 'READER %s <b>kept</b> accept=%s' % (target, self.headers.get('Accept'))
            return self.send(200, out.encode(), 'text/plain')
        if path == '/search':
            try:
                data = json.loads(body)
            except ValueError:
                data = {}
            with recorded_lock:
                search_bodies.append(body.decode('utf-8', 'replace'))
            query_text = data.get('query', '')
            if query_text.startswith('status:'):
                return self.send(int(query_text[7:]), b'{}', 'application/json')
            if query_text == 'redirect':
                return self.send(302, b'', extra=[('Location', '/search-elsewhere')])
            if query_text == 'notjson':
                return self.send(200, b'<html>not json', 'application/json')
            if query_text == 'empty':
                return self.send(200, b'{"results": []}', 'application/json')
            if query_text == 'missing':
                return self.send(200, b'{"answer": null}', 'application/json')
            if query_text == 'huge':
                return self.send(200, b' ' * (11 * 1024 * 1024), 'application/json')
            if query_text == 'seven':
                items = [{'title': 't%d' % i, 'url': 'https://e.test/%d' % i, 'content': 'c%d' % i} for i in range(7)]
                del items[1]['url']
                items[2]['content'] = 5
                return self.send(200, json.dumps({'results': items}).encode(), 'application/json')
            items = [{'title': 'One', 'url': 'https://one.test/', 'content': 'first'}]
            return self.send(200, json.dumps({'results': items}).encode(), 'application/json')
        if path == '/search-bodies':
            with recorded_lock:
                out = list(search_bodies)
            return self.send(200, json.dumps(out).encode(), 'application/json')
        return self.send(404, b'unknown')

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class QuietServer(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (the body cap, a deadline) is part of the tests


def main():
    servers = [QuietServer(('127.0.0.1', 0), Handler) for _ in range(2)]
    for s in servers:
        s.daemon_threads = True
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print('PORTS %d %d' % (servers[0].server_port, servers[1].server_port), flush=True)
    stdin_closed = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stdin_closed.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stdin_closed.wait(LIFETIME)
    for s in servers:
        s.shutdown()


if __name__ == '__main__':
    main()
