#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The lmup developers (see LICENSE)
"""The host's Kestrova LM printers as facts, from lmup --list --json."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: facts
short_description: The Kestrova LM printers of the host, as facts
version_added: 0.1.0
description:
  - Runs C(lmup --list --json) on the host and sets the fact C(lmup_printers), one entry
    per LM printer on its USB bus, in the order of the bus. Each printer is asked for its
    status and stored version, nothing else; no data is sent.
  - A host without an LM printer gets an empty list. A host without lmup fails.
author:
  - lmup developers (@lmup)
options:
  executable:
    description:
      - The lmup program to run, by name (looked for in C(PATH)) or by path.
    type: str
    default: lmup
attributes:
  check_mode:
    support: full
    description: The same listing; it changes nothing.
  diff_mode:
    support: none
  facts:
    support: full
notes:
  - lmup needs to open the printer's USB device; see the notes of M(lmup.printers.update).
seealso:
  - module: lmup.printers.update
'''

EXAMPLES = r'''
- name: Read the LM printers of every host
  lmup.printers.facts:
  become: true

- name: Name the printers that need the update
  ansible.builtin.debug:
    msg: "{{ lmup_printers | selectattr('update_needed', 'defined') | selectattr('update_needed') | map(attribute='serial') }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    lmup_printers:
      description:
        - The LM printers on the bus, as C(lmup --list --json) gives them, each with C(busy) added (whether another
          program held it).
        - A printer that could be read has C(stored), C(target) and C(update_needed); one that could not has
          C(reason) (and C(code) when it did not answer, C(model_code) when its status named another model).
      type: list
      elements: dict
      sample:
        - model: LM-3100
          serial: KS0000001
          place: "1-2"
          status: update needed
          stored: V2.200
          target: V2.300
          update_needed: true
          busy: false
msg:
  description: How many printers were found, or lmup's words when there was none.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.lmup.printers.plugins.module_utils.lmup import find_lmup, list_printers


def main():
    module = AnsibleModule(
        argument_spec=dict(executable=dict(type='str', default='lmup')),
        supports_check_mode=True,
    )
    printers, said = list_printers(module, find_lmup(module))
    if printers:
        msg = '%d LM printer%s found' % (len(printers), '' if len(printers) == 1 else 's')
    else:
        msg = said or 'no Kestrova LM printer found on the USB bus'
    module.exit_json(changed=False, msg=msg, ansible_facts=dict(lmup_printers=printers))


if __name__ == '__main__':
    main()
