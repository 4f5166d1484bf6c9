# Filled in as the methods are built.
