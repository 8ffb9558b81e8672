"""Model families, training, tuning and registration of trained models."""


class TrainingSteps:
    """Steps of :class:`Experiment`: Model families, training, tuning and registration of trained models."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
