#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The lmup developers (see LICENSE)
"""Brings the paper data of the host's Kestrova LM printers up to date with lmup."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: update
short_description: Bring the paper data of the host's Kestrova LM printers up to date
version_added: 0.1.0
description:
  - Lists the Kestrova LM printers on the host's USB bus with C(lmup --list --json), then
    updates each one that needs it, one after another, with
    C(lmup --update --yes --json), bound to that printer by its serial number (or its
    place on the bus when it has none, or shares it with another printer).
  - Only printers that the listing reported are ever sent anything. A printer that is
    already up to date is left alone, so a second run changes nothing.
  - The task fails when a printer's update failed or was not confirmed by the printer,
    when an LM printer could not be read (access refused, no answer, in use by another
    program), when the model's data file cannot be used, and when the host has no LM
    printer or no lmup. The other printers of the host are still updated.
  - A printer that another program holds (the print system printing) is reported with
    C(busy=true); the task's own C(retries) and C(until) can try it again later.
author:
  - lmup developers (@lmup)
options:
  serial:
    description:
      - Update only the printer with this serial number.
    type: str
  at:
    description:
      - Update only the printer at this place on the bus, as lmup names it (C(1-2), the bus
        and the hub ports).
    type: str
  data_folder:
    description:
      - Look for the data files in this folder alone.
      - Without it, lmup looks in the XDG data folders of the user the task runs as
        (C(~/.local/share/lmup/data), then C(lmup/data) under each folder of
        C(XDG_DATA_DIRS), by default C(/usr/local/share/lmup/data) and
        C(/usr/share/lmup/data)).
      - Check mode does not read the data files; a file that cannot be used fails the
        real run, naming the file and the folders looked in.
    type: path
  executable:
    description:
      - The lmup program to run, by name (looked for in C(PATH)) or by path.
    type: str
    default: lmup
attributes:
  check_mode:
    support: full
    description: Runs C(lmup --list --json) alone; nothing is sent to a printer beyond its status request and version query.
  diff_mode:
    support: full
    description: Each printer's stored version before and after.
notes:
  - lmup needs to open the printer's USB device. The lmup package's udev rule lets the user
    logged in at the computer's seat do so; a task over ssh runs as another user, so run it
    with O(become) (root) or give that user access to the printer.
  - Printers of other makers, and Kestrova models lmup does not update, are never touched.
seealso:
  - module: lmup.printers.facts
'''

EXAMPLES = r'''
- name: Bring every LM printer of the host up to date
  lmup.printers.update:
  become: true

- name: Update one printer, with the data files from a folder of their own
  lmup.printers.update:
    serial: KS0000001
    data_folder: /srv/paper-data
  become: true

- name: Try a printer that the print system holds again, three times a minute apart
  lmup.printers.update:
  become: true
  register: lmup_update
  retries: 3
  delay: 60
  until: not lmup_update.busy

- name: See what an update would do, without sending anything
  lmup.printers.update:
  check_mode: true
  diff: true
  register: lmup_plan
'''

RETURN = r'''
changed:
  description: Whether a printer was updated (in check mode, whether one would be).
  returned: always
  type: bool
msg:
  description: One line per printer taken, what happened to it.
  returned: always
  type: str
  sample: "LM-3100 KS0000001 at 1-2: updated, V2.200 -> V2.300"
busy:
  description: Whether a printer could not be reached because another program holds it.
  returned: always
  type: bool
printers:
  description: The printers taken, in the order of the bus, as lmup reported them.
  returned: always
  type: list
  elements: dict
  contains:
    model:
      description: The model, as the printer names it; null when it names none.
      type: str
      sample: LM-3100
    serial:
      description: The serial number; null when it has none.
      type: str
      sample: KS0000001
    place:
      description: Its place on the USB bus, the bus and the hub ports.
      type: str
      sample: "1-2"
    status:
      description: What the listing found (C(update needed), C(up to date), C(access refused), C(no answer), ...).
      type: str
    stored:
      description: The version the printer held before; absent when it could not be read.
      type: str
      sample: V2.200
    target:
      description: The version lmup installs for the model.
      type: str
      sample: V2.300
    update_needed:
      description: Whether the printer needed the update.
      type: bool
    result:
      description:
        - C(updated), C(up to date), C(not confirmed), C(failed), C(not read) or C(not served)
          (a model lmup does not update); in check mode C(would be updated) for a printer
          that needs the update.
      type: str
      sample: updated
    reported:
      description: The version the printer reports at the end; null when it did not say.
      type: str
      sample: V2.300
    busy:
      description: Whether another program held the printer.
      type: bool
    failure:
      description: The alert of a failure (C(UpdateError), C(TransmitError), C(FileError)).
      type: str
      returned: when result is failed
      sample: UpdateError
    code:
      description: The alert's number, as the window shows it.
      type: int
      returned: when result is failed, or the printer did not answer
      sample: -536854449
    message:
      description: The alert's text.
      type: str
      returned: when result is failed
    reason:
      description: The line under the alert's number (why), or why the printer could not be read.
      type: str
      returned: when result is failed or not read
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.lmup.printers.plugins.module_utils.lmup import (
    NOT_SERVED, find_lmup, is_busy, label, last_line, list_printers, run_lmup, select, unread_text)


def plain_serial(serial):
    """Whether --serial takes the serial as it stands: lmup reads a backslash in it as the
    start of an escape, and a code unit that is no character cannot be an argument."""
    return '\\' not in serial and all(c.isprintable() and not 0xD800 <= ord(c) <= 0xDFFF for c in serial)


def target_args(printer, printers):
    """lmup's options that take this printer alone: its serial, unless it has none, shares it
    or cannot be typed as it stands; then its place."""
    serial = printer.get('serial')
    if serial and plain_serial(serial) and sum(1 for p in printers if p.get('serial') == serial) == 1:
        return ['--serial=' + serial]
    return ['--at=' + printer['place']]


def same_printer(a, b):
    return a.get('place') == b.get('place') and a.get('serial') == b.get('serial') and \
        a.get('model') == b.get('model')


def update_one(module, path, printer, printers):
    """Runs the update of one printer and puts what lmup said into its entry."""
    args = ['--update', '--yes', '--json'] + target_args(printer, printers)
    if module.params.get('data_folder'):
        args.append('--data-folder=' + module.params['data_folder'])
    rc, found, err = run_lmup(module, path, args)
    mine = [r for r in (found or []) if same_printer(r, printer)]
    if not mine:
        printer['result'] = 'failed'
        printer['reported'] = None
        printer['reason'] = last_line(err) or 'lmup gave no result for it (exit status %d)' % rc
        return
    for key in ('result', 'reported', 'failure', 'code', 'message', 'reason'):
        if key in mine[0]:
            printer[key] = mine[0][key]
    printer['busy'] = is_busy(mine[0])


def line(printer):
    """What happened to one printer, in a few words."""
    result = printer.get('result')
    head = label(printer) + ': '
    if result in ('updated', 'would be updated'):
        return head + '%s, %s -> %s' % (result, printer.get('stored'), printer.get('reported') or printer.get('target'))
    if result == 'up to date':
        return head + 'up to date, %s' % printer.get('stored')
    if result == 'not confirmed':
        if printer.get('reported'):
            return head + 'not confirmed: sent, but the printer still reports %s' % printer['reported']
        return head + 'not confirmed: sent, but the printer did not answer the version query after it'
    if result == 'failed':
        # The alert's text ends with its number.
        words = printer.get('message') or 'failed'
        if printer.get('reason'):
            words += ': ' + printer['reason']
        if printer.get('busy'):
            words += ' (busy: another program holds the printer)'
        return head + 'failed: ' + words
    if result == 'not served':
        return head + 'not served: ' + (printer.get('reason') or 'a model lmup does not update')
    return head + 'not read: ' + unread_text(printer)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            serial=dict(type='str'),
            at=dict(type='str'),
            data_folder=dict(type='path'),
            executable=dict(type='str', default='lmup'),
        ),
        mutually_exclusive=[('serial', 'at')],
        supports_check_mode=True,
    )
    path = find_lmup(module)
    everything, said = list_printers(module, path)
    if not everything:
        module.fail_json(msg=said or 'no Kestrova LM printer found on the USB bus', printers=[],
                         busy=False, changed=False)
    printers = select(module, everything)

    for p in printers:
        if p.get('status') == NOT_SERVED:
            p['result'] = 'not served'
        elif 'stored' not in p:
            p['result'] = 'not read'
        elif not p.get('update_needed'):
            p['result'] = 'up to date'
            p['reported'] = p['stored']
        elif module.check_mode:
            p['result'] = 'would be updated'
            p['reported'] = None
        else:
            update_one(module, path, p, everything)

    changed = any(p.get('result') in ('updated', 'would be updated') for p in printers)
    failed = any(p.get('result') in ('failed', 'not confirmed', 'not read') for p in printers)
    result = dict(
        changed=changed,
        busy=any(p.get('busy') for p in printers),
        printers=printers,
        msg='\n'.join(line(p) for p in printers),
    )
    if module._diff:
        shown = [p for p in printers if 'stored' in p]
        after = [p.get('target') if p.get('result') == 'would be updated' else (p.get('reported') or 'unknown')
                 for p in shown]
        result['diff'] = dict(
            before_header='stored versions', after_header='stored versions',
            before=''.join('%s: %s\n' % (label(p), p['stored']) for p in shown),
            after=''.join('%s: %s\n' % (label(p), v) for p, v in zip(shown, after)),
        )
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
