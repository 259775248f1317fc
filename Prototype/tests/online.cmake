# Tests of the online client and the command-line modes (prefixes Online and Startup); filled in below.
