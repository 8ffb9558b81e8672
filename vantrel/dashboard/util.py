"""Notebook platform helpers."""


def is_colab():
    """Whether the kernel runs inside Google Colab."""
    import sys

    return "google.colab" in sys.modules
