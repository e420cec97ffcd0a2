# -*- coding: utf-8 -*-
# Copyright 2026 The lmup developers
"""Writes every task's result per host, and the play's stats, to one JSON file for the test to read."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: results_file
type: aggregate
short_description: every task's result per host, as JSON in a file
description:
  - Writes the tasks in order, each with its result per host, and the stats per host, as one JSON
    document to the file that LMUP_RESULTS_FILE names, when the playbook ends.
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'results_file'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({'name': task.get_name(), 'hosts': {}})

    def _record(self, result, **extra):
        if not self.tasks:
            return
        outcome = dict(result._result)
        outcome.update(extra)
        self.tasks[-1]['hosts'][result._host.get_name()] = outcome

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        summary = dict((h, stats.summarize(h)) for h in sorted(stats.processed.keys()))
        with open(os.environ['LMUP_RESULTS_FILE'], 'w') as f:
            json.dump({'tasks': self.tasks, 'stats': summary}, f, default=str)
