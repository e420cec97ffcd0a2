# -*- coding: utf-8 -*-
# Copyright 2026 The lmup developers (see LICENSE)
"""Running lmup on the managed host and reading its JSON, for the modules of lmup.printers."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# The USB code an exchange fails with when another program holds the printer.
BUSY_CODE = -536870203

# Printers lmup sees but does not update: neither a failure nor a change.
NOT_SERVED = 'model not served'


def find_lmup(module):
    """The lmup executable to run, or the module fails saying that lmup is not there."""
    executable = module.params.get('executable') or 'lmup'
    if '/' in executable:
        path = executable
    else:
        path = module.get_bin_path(executable)
    if not path:
        module.fail_json(
            msg='lmup is not installed on this host: no %s executable in PATH; '
                'install the lmup package or set executable' % executable,
            printers=[])
    return path


def run_lmup(module, path, args):
    """Runs lmup with args and returns (exit status, the JSON array it printed, its standard error).

    The array is None when lmup printed none (it could not start, or a usage error).
    The working folder is /, so that the data files come from data_folder or the
    XDG data folders alone, never from wherever the module happens to run.
    """
    try:
        rc, out, err = module.run_command([path] + args, cwd='/')
    except OSError as e:
        module.fail_json(msg='lmup could not be started (%s): %s' % (path, e), printers=[])
    found = None
    if out.strip():
        try:
            found = json.loads(out)
        except ValueError:
            found = None
    if not isinstance(found, list):
        found = None
    return rc, found, err


def last_line(text):
    """The last line lmup wrote to its standard error: where it says why it stopped."""
    lines = [line for line in (text or '').splitlines() if line.strip()]
    return lines[-1] if lines else ''


def list_printers(module, path):
    """The printers lmup --list --json reports (a list, maybe empty), and lmup's own words when none."""
    rc, found, err = run_lmup(module, path, ['--list', '--json'])
    if found is None:
        module.fail_json(
            msg='lmup --list --json gave no listing (exit status %d): %s' % (rc, last_line(err) or 'no output'),
            rc=rc, stderr=err, printers=[])
    for printer in found:
        printer['busy'] = is_busy(printer)
    return found, last_line(err)


def is_busy(entry):
    """Whether lmup could not reach the printer because another program holds it."""
    return entry.get('code') == BUSY_CODE


def label(printer):
    """'LM-3100 KS0000001 at 1-2', as an administrator finds the printer again."""
    parts = [printer.get('model') or 'printer']
    if printer.get('serial'):
        parts.append(printer['serial'])
    parts.append('at %s' % printer.get('place', '?'))
    return ' '.join(parts)


def select(module, printers):
    """The printers the task names by serial or at (all when neither); fails when it names none there."""
    serial = module.params.get('serial')
    place = module.params.get('at')
    if not serial and not place:
        return printers
    if serial:
        chosen = [p for p in printers if p.get('serial') == serial]
        wanted = 'with serial %s' % serial
    else:
        chosen = [p for p in printers if p.get('place') == place]
        wanted = 'at %s' % place
    if not chosen:
        there = '; '.join(label(p) for p in printers) or 'no printer'
        module.fail_json(msg='no printer %s on this host; there is: %s' % (wanted, there), printers=printers)
    return chosen


def unread_text(printer):
    """Why a printer could not be read, in lmup's words."""
    if printer.get('busy'):
        return 'in use by another program (busy, %d): %s' % (BUSY_CODE, printer.get('reason', ''))
    return printer.get('reason') or printer.get('status') or 'not read'
