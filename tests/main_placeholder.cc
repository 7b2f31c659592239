// Keeps the test target buildable while it has no other sources.
