"""Private helpers for the tests (native functions of the shared machinery,
counting estimators); not part of the API."""
