"""Diagnostics of registered models through the engines."""


class DiagnosticsSteps:
    """Steps of :class:`Experiment`: Diagnostics of registered models through the engines."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
