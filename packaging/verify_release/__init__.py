# SPDX-License-Identifier: MIT
"""verify-release's parts, each module one guarantee (its docstring says
which): command, check (the order of the checks), bounded_folder,
signature_policy, checksums, records, zip_members, report, processes,
build_tree, sandbox, and rebuild_recipe, which the reproducibility check
runs too."""
