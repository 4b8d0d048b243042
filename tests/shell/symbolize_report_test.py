#!/usr/bin/env python3
"""scripts/symbolize-report on a report written on Windows, read against this
build folder, which holds the test run's Wine prefix (Wine's ntdll and kernel32
there carry debug information), and against a folder with those images beside
the program's: the system's frames come out as the report wrote them, the
program's frames with function, file and line, and a frame of no known module
("!address") is still a frame, so the return address after it is looked up one
byte back like every other but a trace's first.

symbolize_report_test.py BUILD_DIR   (the run's prefix is BUILD_DIR/wineprefix)
"""
import os
import re
import subprocess
import sys
import tempfile

TRIPLET = 'x86_64-w64-mingw32'
BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), '..', '..'))
SYSTEM = os.path.join(BUILD, 'wineprefix', 'drive_c', 'windows', 'system32')
EXE = os.path.join(BUILD, 'shell', 'Mirovane.exe')

failed = passed = 0


def expect(what, ok, detail=''):
    global failed, passed
    print(('ok   ' if ok else 'FAIL ') + what + ('' if ok else '\n     ' + detail))
    passed, failed = passed + bool(ok), failed + (not ok)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def image_base(image):
    return int(re.search(r'^ImageBase\s+([0-9a-fA-F]+)', run(TRIPLET + '-objdump', '-p', image),
                         re.M).group(1), 16)


def function_rva(image, pattern):
    """The offset from the image's base of the first function whose name matches."""
    for line in run(TRIPLET + '-nm', '-C', '--defined-only', image).splitlines():
        address, kind, name = line.split(' ', 2)
        if kind in 'Tt' and re.search(pattern, name):
            return int(address, 16) - image_base(image)
    raise SystemExit('no function %s in %s' % (pattern, image))


def named_by_debug_information(image, rva):
    function, place = run(TRIPLET + '-addr2line', '-f', '-e', image,
                          '0x%x' % (image_base(image) + rva)).splitlines()[:2]
    return function != '??' and not place.startswith('??')


# A Windows machine's bases, not those of the images here.
BASES = {'Mirovane': 0x00007ff712340000, 'ntdll': 0x00007ffb1c2e0000,
         'kernel32': 0x00007ffb1b0a0000}


def frame(module, rva):
    return '%s!%016x @%016x' % (module, BASES[module] + rva, BASES[module])


ntdll = os.path.join(SYSTEM, 'ntdll.dll')
kernel32 = os.path.join(SYSTEM, 'kernel32.dll')
if not (os.path.isfile(ntdll) and os.path.isfile(kernel32) and os.path.isfile(EXE)):
    raise SystemExit('needs %s, %s and %s' % (ntdll, kernel32, EXE))
def return_address_in(image, function):
    """A return address in the function that the image's debug information names
    (else nothing would show that the prefix's images are left alone)."""
    start = function_rva(image, r'^%s$' % function)
    for offset in range(2, 0x40):
        if named_by_debug_information(image, start + offset - 1):
            return start + offset
    raise SystemExit('no debug information for %s in %s' % (function, image))


thread_start = return_address_in(ntdll, 'RtlUserThreadStart')
thread_thunk = return_address_in(kernel32, 'BaseThreadInitThunk')

command = function_rva(EXE, r'SetCfgSessionParameters')
report = [
    '*** Exception caught (report written on Windows)',
    'Code: 0x20474343',
    '',
    frame('Mirovane', command + 0x20),   # where it happened
    frame('ntdll', thread_start),
    frame('kernel32', thread_thunk),
    '',
    frame('Mirovane', command),          # a function's first byte, where it happened
    '',
    frame('Mirovane', command + 0x20),
    frame('Mirovane', command),          # a return address: the byte before is another function's
    '',
    frame('Mirovane', command + 0x20),
    '!00007ffb0badf00d',
    frame('Mirovane', command),          # after a frame of no known module, the same
    '',
]


def symbolize(build):
    return subprocess.run([os.path.join(SOURCE, 'scripts', 'symbolize-report'), build],
                          input='\r\n'.join(report) + '\r\n', capture_output=True, text=True,
                          check=True).stdout.splitlines()


# Wine's images copied beside the program, outside any prefix, count no more.
with tempfile.TemporaryDirectory() as copied:
    os.mkdir(os.path.join(copied, 'shell'))
    os.symlink(EXE, os.path.join(copied, 'shell', 'Mirovane.exe'))
    for image in (ntdll, kernel32):
        os.symlink(image, os.path.join(copied, 'shell', os.path.basename(image)))
    beside = symbolize(copied)
    expect("Wine's images beside the program's leave the system frames as written",
           beside[4:6] == report[4:6], '%r' % beside[4:6])

out = symbolize(BUILD)
print('\n'.join(out))
expect('one line out for each line in', len(out) == len(report), '%d lines' % len(out))
out += [''] * (len(report) - len(out))

unchanged = [i for i, line in enumerate(report) if not line.startswith('Mirovane!')]
expect('the system frames, the frame without module and every other line stay as written',
       all(out[i] == report[i] for i in unchanged),
       '; '.join('%r -> %r' % (report[i], out[i]) for i in unchanged if out[i] != report[i]))

named = re.compile(r'^Mirovane!%016x .*SetCfgSessionParameters.* '
                   r'\[%s/httpd/settings_commands\.cpp, \d+\] @%016x$'
                   % (BASES['Mirovane'] + command + 0x20, re.escape(SOURCE), BASES['Mirovane']))
expect("the program's frames get function, file and line", named.match(out[3]) is not None, out[3])
expect('a first frame at a function\'s first byte is that function',
       'SetCfgSessionParameters' in out[7], out[7])
expect('as a return address it is looked up one byte back', out[10] != out[7], out[10])
expect('also right after a frame of no known module', out[14] == out[10], out[14])

print('%d passed, %d failed' % (passed, failed))
sys.exit(1 if failed else 0)
