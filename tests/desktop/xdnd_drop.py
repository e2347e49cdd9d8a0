#!/usr/bin/env python3
"""Drops files on an X window the way a file manager does (XDND, version 5), for the
desktop smoke test. Usage: xdnd_drop.py WINDOW X Y PATH...  (X, Y in root coordinates).
Talks to libX11 through ctypes, so it needs nothing beyond the X libraries."""
import ctypes
import sys
import time
import urllib.parse

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
Window = Atom = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCreateSimpleWindow.restype = Window
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                ctypes.c_char_p, ctypes.c_int]
x11.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]

CLIENT_MESSAGE, SELECTION_REQUEST, SELECTION_NOTIFY = 33, 30, 31
PROPERTY_CHANGE_MASK = 1 << 22


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class PropertyNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("atom", Atom), ("time", ctypes.c_ulong),
                ("state", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselectionrequest", SelectionRequest),
                ("xselection", SelectionNotify), ("xproperty", PropertyNotify), ("pad", ctypes.c_long * 24)]


def main():
    target, x, y = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in sys.argv[4:]).encode()
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("xdnd_drop: cannot open the display")
    atom = lambda name: x11.XInternAtom(dpy, name.encode(), 0)
    a_sel, a_uri, a_copy = atom("XdndSelection"), atom("text/uri-list"), atom("XdndActionCopy")
    a_enter, a_pos, a_status = atom("XdndEnter"), atom("XdndPosition"), atom("XdndStatus")
    a_drop, a_finished, a_leave = atom("XdndDrop"), atom("XdndFinished"), atom("XdndLeave")
    src = x11.XCreateSimpleWindow(dpy, x11.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
    # A real server timestamp: toolkits ignore drag messages stamped "CurrentTime".
    x11.XSelectInput(dpy, src, PROPERTY_CHANGE_MASK)
    x11.XChangeProperty(dpy, src, atom("BRINDLEX_TIME"), a_uri, 8, 0, b"", 0)
    x11.XFlush(dpy)
    ev = XEvent()
    while True:
        x11.XNextEvent(dpy, ctypes.byref(ev))
        if ev.type == 28:  # PropertyNotify
            now = ev.xproperty.time
            break
    x11.XSetSelectionOwner(dpy, a_sel, src, now)

    def send(msg_type, l1=0, l2=0, l3=0, l4=0):
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = target
        ev.xclient.message_type = msg_type
        ev.xclient.format = 32
        ev.xclient.l[:] = [src, l1, l2, l3, l4]
        x11.XSendEvent(dpy, target, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)

    def serve(ev):
        # The target asks for the file list: write it on its window and say so.
        req = ev.xselectionrequest
        reply = XEvent()
        reply.xselection.type = SELECTION_NOTIFY
        reply.xselection.requestor = req.requestor
        reply.xselection.selection = req.selection
        reply.xselection.target = req.target
        reply.xselection.time = req.time
        reply.xselection.property = 0
        if req.target == a_uri:
            x11.XChangeProperty(dpy, req.requestor, req.property, a_uri, 8, 0, uris, len(uris))
            reply.xselection.property = req.property
        x11.XSendEvent(dpy, req.requestor, 0, 0, ctypes.byref(reply))
        x11.XFlush(dpy)

    def wait_for(msg_type, seconds):
        deadline = time.time() + seconds
        ev = XEvent()
        while time.time() < deadline:
            while x11.XPending(dpy):
                x11.XNextEvent(dpy, ctypes.byref(ev))
                if ev.type == SELECTION_REQUEST:
                    serve(ev)
                elif ev.type == CLIENT_MESSAGE and ev.xclient.message_type == msg_type:
                    return ev.xclient
            time.sleep(0.01)
        return None

    send(a_enter, 5 << 24, a_uri)
    status = None
    for _ in range(20):  # moves until the target accepts the drop
        send(a_pos, 0, (x << 16) | y, now, a_copy)
        status = wait_for(a_status, 0.5)
        if status is not None and status.l[1] & 1:
            break
    if status is None or not status.l[1] & 1:
        send(a_leave)
        sys.exit("xdnd_drop: the window did not accept the drop")
    # A few more moves once the target has its data, as a hand would make.
    for dx in range(5):
        send(a_pos, 0, ((x + dx) << 16) | y, now + dx + 1, a_copy)
        wait_for(a_status, 0.2)
    send(a_drop, 0, now + 10)
    finished = wait_for(a_finished, 10)
    if finished is None:
        sys.exit("xdnd_drop: the drop was not finished")
    if not finished.l[1] & 1:
        sys.exit("xdnd_drop: the window refused the drop")


if __name__ == "__main__":
    main()
