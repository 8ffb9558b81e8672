"""Data summary and exploration dashboards."""


class DataSteps:
    """Steps of :class:`Experiment`: Data summary and exploration dashboards."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
