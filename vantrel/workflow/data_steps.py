"""Data summary and exploration dashboards."""

from IPython.display import display


class DataSteps:
    """Steps of :class:`Experiment`: the data dashboard (summary tables,
    feature types and exclusions, preparation and its settings) and the
    exploratory dashboard, built on the experiment's data set."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
        self.tableboard = None

    def _data_board(self):
        if self.tableboard is None:
            from vantrel.dashboard.tableboard import Tableboard

            self.tableboard = Tableboard(self.data)
        return self.tableboard

    def data_summary(self):
        """Show the summary tables of the data set with the rows that change a
        feature type or exclude a feature."""
        display(self._data_board().data_summary_panel())

    def data_prepare_panel(self):
        """Show the preparation form (target, task type, folds, test ratio,
        seed); building it prepares, scales and splits the data with
        defaults. Features excluded in the summary panel stay excluded."""
        board = self._data_board()
        if not hasattr(board, "exclude_lis"):
            # no summary panel yet: nothing has been excluded
            board.exclude_lis = []
        display(board.data_prepare_panel())

    def data_config(self):
        """Show the settings of the last preparation made in the preparation
        form."""
        board = self.tableboard
        if board is None or not hasattr(board, "random_state"):
            raise ValueError("No preparation has been made in the preparation form yet; "
                             "run data_prepare_panel() first.")
        board.config_panel()

    def eda(self):
        """Show the exploratory charts of the prepared data: one feature, a
        pair of features and the correlations of all columns."""
        self.data._require_prepared("explore the prepared data")
        from vantrel.dashboard.scoutboard import Scoutboard

        display(Scoutboard(self.data, self.platform).scoutboard())
