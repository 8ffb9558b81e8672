"""Private native helpers for the tests of the shared machinery; not part of the API."""
