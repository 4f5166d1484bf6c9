# Filled in as the daemon is built.
