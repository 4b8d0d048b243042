#!/usr/bin/env python3
"""Browser-like load on a running Mirovane over 127.0.0.1, while its DVR server
comes and goes: MJPEG viewers that reconnect whenever their stream ends, single
pictures of every camera, a sign-in loop and the camera tree, and ping.dyn
polled for the DVR connection. Every request is bounded in time and the run
ends by itself.

At the end it prints what each kind of client saw and, per connected period
of the DVR server at least --window seconds long, whether every viewer and
every camera's single picture got a picture in it. Exit status 0 when every
check held.
"""
import argparse
import json
import re
import socket
import sys
import threading
import time

REQUEST_SECONDS = 20  # a stream part or picture waits at most 10 s in the server


class Http:
    """One HTTP/1.1 request per connection, read with a deadline."""

    def __init__(self, port):
        self.port = port

    def open(self, path, cookie=None):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=REQUEST_SECONDS)
        headers = "Host: 127.0.0.1\r\nConnection: close\r\n"
        if cookie:
            headers += "Cookie: WSID=%s\r\n" % cookie
        sock.sendall(("GET %s HTTP/1.1\r\n%s\r\n" % (path, headers)).encode())
        return sock

    def get(self, path, cookie=None):
        """(status, headers dict lower-cased, body); raises on a timeout."""
        sock = self.open(path, cookie)
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), []).append(value.strip())
            # The server may keep the connection open: the length ends the reply.
            length = int(headers.get("content-length", ["-1"])[0])
            while length < 0 or len(body) < length:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                body += chunk
        finally:
            sock.close()
        return status, headers, body


class Closed(OSError):
    """The server closed a kept-alive connection before its reply was whole."""


class KeepAlive:
    """One HTTP/1.1 connection kept open for request after request, as a
    browser's single-picture tiles use it."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REQUEST_SECONDS)
        self.buf = b""

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Closed("the server closed the connection without a reply")
        self.buf += chunk

    def get(self, path, cookie):
        """(status, body); raises socket.timeout when no reply comes in time."""
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: WSID=%s\r\n\r\n"
                           % (path, cookie)).encode())
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if len(lines[0].split()) > 1 else 0
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(self.buf) < length:
            self.fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return status, body

    def close(self):
        self.sock.close()


def session_cookie(headers):
    for value in headers.get("set-cookie", []):
        m = re.match(r"WSID=([^;]*)", value)
        if m and m.group(1):
            return m.group(1)
    return None


def is_jpeg(data):
    return len(data) > 4 and data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"


class Run:
    def __init__(self, args):
        self.args = args
        self.http = Http(args.port)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.pings = []  # (t, connected)
        self.viewer_pictures = {}  # viewer -> [t]
        self.viewer_streams = {}  # viewer -> streams opened
        self.single_pictures = {}  # camera -> [t]
        self.failures = []  # (t, what)
        self.keepalive_pictures = {}  # client -> [t]
        self.counts = {"signin": 0, "tree": 0, "single": 0, "single_503": 0,
                       "stream_refused": 0, "bad_jpeg": 0, "keepalive": 0,
                       "keepalive_connections": 0}

    def now(self):
        return time.monotonic() - self.start

    def fail(self, what):
        with self.lock:
            self.failures.append((self.now(), what))

    def picture(self, pictures, data, what):
        """Notes the time of a picture that is a JPEG; anything else fails."""
        if is_jpeg(data):
            with self.lock:
                pictures.append(self.now())
        else:
            self.count("bad_jpeg")
            self.fail(what + " that is no JPEG")

    def count(self, key):
        with self.lock:
            self.counts[key] += 1

    def sign_in(self, password=None):
        status, headers, _ = self.http.get(
            "/login.dyn?u=%s&p=%s" % (self.args.user, password or self.args.password))
        return status, session_cookie(headers)

    def camera_urls(self, cookie):
        status, _, body = self.http.get("/api-json.dyn?cmd=getdevtree", cookie)
        if status != 200:
            return None
        return re.findall(r'"camurl":"([^"]*)"', body.decode("latin-1"))

    # -- clients ----------------------------------------------------------------
    def ping_loop(self):
        while not self.stop.is_set():
            try:
                status, _, body = self.http.get("/ping.dyn")
                connected = status == 200 and json.loads(body.decode("latin-1")).get("reply", "").startswith("200 OK")
                with self.lock:
                    self.pings.append((self.now(), connected))
            except (OSError, ValueError) as e:
                self.fail("ping.dyn: %s" % e)
            self.stop.wait(self.args.ping_every)

    def signin_loop(self):
        # While the DVR server is away the users file answers for the same user.
        while not self.stop.is_set():
            try:
                status, cookie = self.sign_in()
                self.count("signin")
                if status != 302 or not cookie:
                    self.fail("sign-in answered %d %s" % (status, "with a session" if cookie else "without a session"))
                status, cookie = self.sign_in(self.args.password + "-wrong")
                if cookie:
                    self.fail("sign-in with a wrong password opened a session")
            except OSError as e:
                self.fail("sign-in: %s" % e)
            self.stop.wait(self.args.signin_every)

    def tree_loop(self, cookie):
        while not self.stop.is_set():
            try:
                status, _, body = self.http.get("/api-json.dyn?cmd=getdevtree", cookie)
                self.count("tree")
                if status != 200:
                    self.fail("camera tree answered %d" % status)
                else:
                    json.loads(body.decode("latin-1"))
            except (OSError, ValueError) as e:
                self.fail("camera tree: %s" % e)
            self.stop.wait(self.args.tree_every)

    def single_loop(self, camera, url, cookie):
        pictures = self.single_pictures.setdefault(camera, [])
        while not self.stop.is_set():
            try:
                status, _, body = self.http.get("%s&res=QCIF&ts=%d" % (url, int(self.now() * 1000)), cookie)
                self.count("single")
                if status == 200:
                    self.picture(pictures, body, "%s: a single picture" % camera)
                elif status in (503, 304):
                    self.count("single_503")
                    self.stop.wait(0.05)
                else:
                    self.fail("%s: single picture answered %d" % (camera, status))
                    self.stop.wait(0.05)
            except OSError as e:
                self.fail("%s: single picture: %s" % (camera, e))
            self.stop.wait(self.args.single_every)

    def keepalive_loop(self, client, urls, cookie):
        """Single pictures of every camera in turn, several on one connection:
        every request must be answered on it."""
        pictures = self.keepalive_pictures.setdefault(client, [])
        turn = client
        while not self.stop.is_set():
            conn, asked = None, 0
            try:
                conn = KeepAlive(self.args.port)
                self.count("keepalive_connections")
                while asked < self.args.keepalive_requests and not self.stop.is_set():
                    url = urls[turn % len(urls)]
                    turn += 1
                    asked += 1
                    status, body = conn.get("%s&res=QCIF&ts=%d" % (url, int(self.now() * 1000)), cookie)
                    self.count("keepalive")
                    if status == 200:
                        self.picture(pictures, body, "keep-alive client %d: a single picture" % client)
                    elif status not in (503, 304):
                        self.fail("keep-alive client %d: a single picture answered %d" % (client, status))
                    self.stop.wait(self.args.single_every if status == 200 else 0.05)
            except socket.timeout:
                self.fail("keep-alive client %d: request %d on its connection got no reply within %d s"
                          % (client, asked, REQUEST_SECONDS))
            except OSError as e:
                self.fail("keep-alive client %d: request %d on its connection: %s" % (client, asked, e))
            finally:
                if conn:
                    conn.close()

    def viewer_loop(self, viewer, url, cookie):
        pictures = self.viewer_pictures.setdefault(viewer, [])
        self.viewer_streams[viewer] = 0
        while not self.stop.is_set():
            sock = None
            try:
                sock = self.http.open("%s&res=%s&stream=1" % (url, self.args.res), cookie)
                with self.lock:
                    self.viewer_streams[viewer] += 1
                self.read_stream(viewer, sock, pictures)
            except OSError as e:
                self.fail("viewer %d: %s" % (viewer, e))
            finally:
                if sock:
                    sock.close()
            # A browser's image reloads the stream a moment after it ended.
            self.stop.wait(0.05)

    def read_stream(self, viewer, sock, pictures):
        buf = b""

        def fill():
            nonlocal buf
            chunk = sock.recv(65536)
            if not chunk:
                return False
            buf += chunk
            return True

        while b"\r\n\r\n" not in buf:
            if not fill():
                return
        head, _, buf = buf.partition(b"\r\n\r\n")
        status_line = head.split(b"\r\n")[0].split()
        if len(status_line) < 2 or status_line[1] != b"200":
            self.count("stream_refused")
            return
        while not self.stop.is_set():
            # Parts: headers with Content-Length, the JPEG, then the delimiter.
            while b"Content-Length:" not in buf or b"\r\n\r\n" not in buf[buf.find(b"Content-Length:"):]:
                if not fill():
                    return
            at = buf.find(b"Content-Length:")
            end = buf.find(b"\r\n\r\n", at)
            length = int(buf[at + 15:buf.find(b"\r\n", at)].strip())
            buf = buf[end + 4:]
            while len(buf) < length:
                if not fill():
                    return
            jpeg, buf = buf[:length], buf[length:]
            self.picture(pictures, jpeg, "viewer %d: a part" % viewer)

    # -- the run ----------------------------------------------------------------
    def connected_windows(self):
        """Periods in which every ping said connected: (first, last) ping times."""
        windows, first, last = [], None, None
        for t, connected in self.pings:
            if connected:
                if first is None:
                    first = t
                last = t
            elif first is not None:
                windows.append((first, last))
                first = None
        if first is not None:
            windows.append((first, last))
        return windows

    def run(self):
        a = self.args
        # The viewers sign in while the DVR server is there, so that they know the cameras.
        deadline = time.monotonic() + 60
        urls = None
        while time.monotonic() < deadline:
            try:
                status, cookie = self.sign_in()
                urls = self.camera_urls(cookie) if cookie else None
                if urls:
                    break
            except OSError:
                pass
            time.sleep(0.2)
        if not urls:
            print("no camera tree within 60 s")
            return 1
        print("cameras: %d" % len(urls))
        cameras = [re.search(r"device=([^&]*)", u).group(1) for u in urls]
        threads = [threading.Thread(target=self.ping_loop)]
        if a.signin_every > 0:
            threads.append(threading.Thread(target=self.signin_loop))
        if a.tree_every > 0:
            threads.append(threading.Thread(target=self.tree_loop, args=(cookie,)))
        if a.single_every >= 0:
            for camera, url in zip(cameras, urls):
                threads.append(threading.Thread(target=self.single_loop, args=(camera, url, cookie)))
        for k in range(a.keepalive):
            threads.append(threading.Thread(target=self.keepalive_loop, args=(k, urls, cookie)))
        for v in range(a.viewers):
            threads.append(threading.Thread(target=self.viewer_loop, args=(v, urls[v % len(urls)], cookie)))
        for t in threads:
            t.daemon = True
            t.start()
        end = time.monotonic() + a.seconds
        while time.monotonic() < end and not self.stop.is_set():
            time.sleep(0.5)
            if a.alive_pid and not pid_alive(a.alive_pid):
                self.fail("the server process ended")
                break
        self.stop.set()
        for t in threads:
            t.join(REQUEST_SECONDS + 5)
        return self.report(cameras)

    def report(self, cameras):
        a = self.args
        windows = self.connected_windows()
        # Periods before every viewer had its first picture are the program's warm-up.
        firsts = [times[0] for times in self.viewer_pictures.values() if times]
        warm = max(firsts) if len(firsts) == len(self.viewer_pictures) else float("inf")
        checked = [w for w in windows if w[1] - w[0] >= a.window and w[0] >= warm]
        losses = sum(1 for i in range(1, len(self.pings)) if self.pings[i - 1][1] and not self.pings[i][1])
        missed = []

        def note_gaps(what, times):
            for first, last in checked:
                if not any(first <= t <= last for t in times):
                    missed.append("%s in the connected period %.1f-%.1f s" % (what, first, last))

        for v, times in sorted(self.viewer_pictures.items()):
            note_gaps("viewer %d got no picture" % v, times)
        if a.single_every >= 0:
            for c in cameras:
                note_gaps("%s: no single picture" % c, self.single_pictures.get(c, []))
        pictures = sum(len(t) for t in self.viewer_pictures.values())
        singles = sum(len(t) for t in self.single_pictures.values())
        streams = sum(self.viewer_streams.values())
        print("losses seen by ping.dyn: %d; connected periods: %d, of at least %.1f s: %d"
              % (losses, len(windows), a.window, len(checked)))
        print("viewers: %d stream requests, %d pictures; single pictures: %d of %d requests; "
              "sign-ins: %d; camera trees: %d"
              % (streams, pictures, singles, self.counts["single"], self.counts["signin"], self.counts["tree"]))
        if a.keepalive:
            print("keep-alive single pictures: %d of %d requests on %d connections"
                  % (sum(len(t) for t in self.keepalive_pictures.values()), self.counts["keepalive"],
                     self.counts["keepalive_connections"]))
        failures = ["%.1f s: %s" % f for f in self.failures] + missed
        for line in failures[:40]:
            print("FAIL " + line)
        if len(failures) > 40:
            print("... and %d more" % (len(failures) - 40))
        if a.min_windows and len(checked) < a.min_windows:
            failures.append("too few connected periods")
            print("FAIL only %d connected periods of at least %.1f s, %d wanted" % (len(checked), a.window, a.min_windows))
        if a.summary:
            with open(a.summary, "w") as f:
                json.dump({"losses": losses, "windows": len(windows), "checked": len(checked),
                           "streams": streams, "pictures": pictures, "singles": singles,
                           "counts": self.counts, "failures": failures}, f, indent=1)
        return 1 if failures else 0


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", default="demo")
    p.add_argument("--password", default="demo")
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--viewers", type=int, default=4)
    p.add_argument("--res", default="CIF")
    p.add_argument("--single-every", type=float, default=0.2, help="pause between single pictures; -1: none")
    p.add_argument("--keepalive", type=int, default=0,
                   help="clients asking single pictures on kept-alive connections")
    p.add_argument("--keepalive-requests", type=int, default=20,
                   help="requests each keep-alive client sends on one connection")
    p.add_argument("--signin-every", type=float, default=0.5, help="0: no sign-in loop")
    p.add_argument("--tree-every", type=float, default=0.5, help="0: no camera tree loop")
    p.add_argument("--ping-every", type=float, default=0.05)
    p.add_argument("--window", type=float, default=2.0,
                   help="connected periods at least this long must bring every viewer a picture")
    p.add_argument("--min-windows", type=int, default=0)
    p.add_argument("--alive-pid", type=int, default=0, help="stop early when this Linux process ends")
    p.add_argument("--summary", help="a JSON file for the figures")
    args = p.parse_args()
    sys.exit(Run(args).run())


if __name__ == "__main__":
    main()
