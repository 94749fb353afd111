"""Reads or writes one credential of the programs' schema in the Secret Service of the session bus
in DBUS_SESSION_BUS_ADDRESS, through libsecret, as the programs themselves store them:

    secret_seed.py set SERVICE USER    stores the text on stdin
    secret_seed.py get SERVICE USER    prints the stored text; exit 1 when there is none

A separate process, so the test's own process never binds a session bus.
"""
import ctypes
import sys

SCHEMA_NAME = b"net.tovrik.Credential"


class Attribute(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int)]


class Schema(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("flags", ctypes.c_int), ("attributes", Attribute * 32),
                ("reserved", ctypes.c_int)] + [(f"reserved{i}", ctypes.c_void_p) for i in range(1, 8)]


class GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int), ("message", ctypes.c_char_p)]


def main(argv):
    if len(argv) != 4 or argv[1] not in ("set", "get"):
        print(__doc__, file=sys.stderr)
        return 2
    lib = ctypes.CDLL("libsecret-1.so.0")
    schema = Schema()
    schema.name = SCHEMA_NAME
    schema.attributes[0] = Attribute(b"service", 0)  # SECRET_SCHEMA_ATTRIBUTE_STRING
    schema.attributes[1] = Attribute(b"user", 0)
    service, user = argv[2].encode(), argv[3].encode()
    error = ctypes.c_void_p()
    if argv[1] == "set":
        lib.secret_password_store_sync.restype = ctypes.c_int
        ok = lib.secret_password_store_sync(ctypes.byref(schema), b"default", b"test credential",
                                            sys.stdin.read().encode(), None, ctypes.byref(error),
                                            b"service", service, b"user", user, None)
        if error:
            print(ctypes.cast(error, ctypes.POINTER(GError)).contents.message.decode(), file=sys.stderr)
        return 0 if ok and not error else 1
    lib.secret_password_lookup_sync.restype = ctypes.c_void_p
    value = lib.secret_password_lookup_sync(ctypes.byref(schema), None, ctypes.byref(error),
                                            b"service", service, b"user", user, None)
    if not value:
        return 1
    sys.stdout.write(ctypes.string_at(value).decode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
