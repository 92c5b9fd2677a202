# SPDX-License-Identifier: MIT
"""What the release's scripts raise for a fact that cannot be had: the
step that needed it stops, and says which fact and why."""


class Unknown(Exception):
    """A fact cannot be had; the text says which, and why."""
